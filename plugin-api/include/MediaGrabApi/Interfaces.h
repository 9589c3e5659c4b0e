// SPDX-License-Identifier: Apache-2.0
#pragma once
// Layout rules shared by the five plug-in interfaces (Progress, VideoInfo, VideoFormat,
// Downloader, DownloaderFactory).
//
// The application and every plug-in compile against these headers and call each other
// through the interfaces' dispatch tables, so the declaration order of the virtual
// members IS the binary interface: each table starts with the virtual destructor,
// followed by the requirements in their numbered order. Never reorder, insert or remove
// a virtual member; a new requirement means a new interface version.
//
// Every requirement is an instance member; properties are const member functions without
// arguments. The destructors are defined in the library, so the tables and type
// information of the interfaces live there once and are shared by all images.

#include <MediaGrabApi/Export.h>
