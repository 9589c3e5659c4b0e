// SPDX-License-Identifier: Apache-2.0
#pragma once
// Everything the application and a downloader plug-in share.
//
// Building a plug-in or a host against the installed library:
//     CMake:       find_package(MediaGrabApi 1 REQUIRED), link MediaGrabApi::MediaGrabApi
//     pkg-config:  pkg-config --cflags --libs MediaGrabApi
// The soname, libMediaGrabApi.so.1, changes only when the binary interface breaks.
//
// The interfaces pass C++ standard library types across images (std::string, std::optional,
// std::function, std::shared_ptr, std::unique_ptr, std::filesystem::path, std::variant) and
// throw DownloadError from one image into another, so the application, MediaGrabApi and
// every plug-in must agree on that library's binary interface:
//   - C++20 (the headers use concepts), compiled with g++ or clang++ against libstdc++,
//     not libc++;
//   - libstdc++'s C++11 ABI for std::string (_GLIBCXX_USE_CXX11_ABI=1, the default since
//     GCC 5); a plug-in built with the old ABI does not compile against these headers;
//   - a libstdc++ at run time at least as new as the newest one any of them was built with;
//   - a shared libstdc++ and libgcc_s, never linked in statically, so that every image
//     shares one exception runtime.
// Plug-ins are best built with -fvisibility=hidden: the version function and the
// interfaces' type information keep their visibility through the headers' own markings.

#include <MediaGrabApi/Bundle.h>
#include <MediaGrabApi/Downloader.h>
#include <MediaGrabApi/DownloaderFactory.h>
#include <MediaGrabApi/PluginApiVersion.h>
#include <MediaGrabApi/PluginEntry.h>
#include <MediaGrabApi/Progress.h>
#include <MediaGrabApi/Quality.h>
#include <MediaGrabApi/URL.h>
#include <MediaGrabApi/VideoFormat.h>
#include <MediaGrabApi/VideoInfo.h>
