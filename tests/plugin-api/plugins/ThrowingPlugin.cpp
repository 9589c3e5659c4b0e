// SPDX-License-Identifier: Apache-2.0
// A plug-in whose version function throws an exception whose type and destructor live in
// the plug-in itself, so the exception object must be gone before the image may close.

#include <MediaGrabApi/PluginEntry.h>

#include <stdexcept>
#include <string>

namespace {

#if defined(TEST_THROW_LOCAL_STRUCT)
struct VersionUnknown {
    std::string why;
};

std::int32_t version() { throw VersionUnknown{std::string(64, 'x')}; }
#elif defined(TEST_THROW_RUNTIME_ERROR)
class VersionError : public std::runtime_error {
  public:
    explicit VersionError(const std::string& message);
    ~VersionError() override;
};

VersionError::VersionError(const std::string& message) : std::runtime_error(message) {}
VersionError::~VersionError() = default;

std::int32_t version() { throw VersionError(std::string(64, 'y')); }
#else
#error "choose what the version function throws"
#endif

}  // namespace

MGK_DECLARE_PLUGIN_API_VERSION(version())
