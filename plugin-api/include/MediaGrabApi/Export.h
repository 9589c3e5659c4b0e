// SPDX-License-Identifier: Apache-2.0
#pragma once
// Symbol visibility of MediaGrabApi. The library is built with hidden visibility;
// only what carries MEDIAGRABAPI_EXPORT is part of its binary interface.

#if defined(__GNUC__) || defined(__clang__)
#define MEDIAGRABAPI_EXPORT __attribute__((visibility("default")))
#else
#define MEDIAGRABAPI_EXPORT
#endif

// The interfaces pass std::string and std::filesystem::path between images: everyone must use
// libstdc++'s C++11 ABI (see MediaGrabApi.h).
#include <cstddef>  // defines _GLIBCXX_USE_CXX11_ABI under libstdc++
#if defined(_GLIBCXX_USE_CXX11_ABI) && !_GLIBCXX_USE_CXX11_ABI
#error "MediaGrabApi needs libstdc++'s C++11 ABI (_GLIBCXX_USE_CXX11_ABI=1)"
#endif
