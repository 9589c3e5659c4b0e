#pragma once
// Everything the application and a downloader plug-in share.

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
