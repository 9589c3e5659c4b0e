// SPDX-License-Identifier: Apache-2.0
// Probes the plug-in named on the command line and prints its version and the file the
// library was loaded from.

#include <MediaGrabApi/MediaGrabApi.h>

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer-host <plug-in>\n");
        return 64;
    }
    Dl_info library{};
    if (dladdr(reinterpret_cast<void*>(&MediaGrabApi::PluginApiVersion::supportsQualitySelection), &library) == 0 ||
        library.dli_fname == nullptr) {
        std::fprintf(stderr, "cannot tell where MediaGrabApi was loaded from\n");
        return 1;
    }
    std::printf("version %d\nlibrary %s\n",
                static_cast<int>(MediaGrabApi::PluginApiVersion::readFromExecutableAt(argv[1])), library.dli_fname);
    return 0;
}
