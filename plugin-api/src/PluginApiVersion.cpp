// SPDX-License-Identifier: Apache-2.0
#include <MediaGrabApi/PluginApiVersion.h>

#include <dlfcn.h>

#include <memory>
#include <string>

namespace MediaGrabApi::PluginApiVersion {
namespace {

struct ImageCloser {
    void operator()(void* image) const noexcept { dlclose(image); }
};
using OpenImage = std::unique_ptr<void, ImageCloser>;

// The loader treats a name without "/" as a library to search for, and an empty name as
// the running program; a probe must only ever look at the file the path names.
std::string loaderPathFor(const std::filesystem::path& path) {
    std::string text = path.native();
    if (text.find('/') == std::string::npos) text.insert(0, "./");
    return text;
}

// What the plug-in throws may have its type and destructor in the plug-in: the exception
// must be caught and destroyed here, while the image is still open, not by a handler that
// runs after the image has been closed.
std::int32_t callVersionFunction(MGKPluginApiVersionFunction function) noexcept {
    try {
        return function();
    } catch (...) {
        return legacy;
    }
}

}  // namespace

bool supportsQualitySelection(std::int32_t version) noexcept { return version > legacy; }

std::int32_t read(const Bundle& bundle) noexcept {
    try {
        const auto executable = bundle.executablePath();
        if (!executable) return legacy;
        return readFromExecutableAt(*executable);
    } catch (...) {
        return legacy;
    }
}

std::int32_t readFromExecutableAt(const std::filesystem::path& path) noexcept {
    try {
        if (path.empty()) return legacy;
        // Binding everything now makes an image with unresolvable symbols fail to open here
        // instead of aborting the process when its version function runs; local, so that
        // the probed image's symbols never become visible to later lookups.
        OpenImage image(dlopen(loaderPathFor(path).c_str(), RTLD_NOW | RTLD_LOCAL));
        if (!image) return legacy;
        void* symbol = dlsym(image.get(), MGK_PLUGIN_API_VERSION_SYMBOL);
        if (symbol == nullptr) return legacy;
        return callVersionFunction(reinterpret_cast<MGKPluginApiVersionFunction>(symbol));
    } catch (...) {
        return legacy;
    }
}

}  // namespace MediaGrabApi::PluginApiVersion
