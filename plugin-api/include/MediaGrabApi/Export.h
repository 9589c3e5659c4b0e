#pragma once
// Symbol visibility of MediaGrabApi. The library is built with hidden visibility;
// only what carries MEDIAGRABAPI_EXPORT is part of its binary interface.

#if defined(__GNUC__) || defined(__clang__)
#define MEDIAGRABAPI_EXPORT __attribute__((visibility("default")))
#else
#define MEDIAGRABAPI_EXPORT
#endif
