// SPDX-License-Identifier: Apache-2.0
#pragma once
// One format the media is offered in, as the downloader reports it.

#include <MediaGrabApi/Interfaces.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace MediaGrabApi {

// A value with a stable identity: `id()` returns a value that supports == and std::hash.
template <typename ID>
requires std::equality_comparable<ID> && requires(const ID& id) {
    { std::hash<ID>{}(id) } -> std::convertible_to<std::size_t>;
}
class MEDIAGRABAPI_EXPORT Identifiable {
  public:
    using IdentifierType = ID;

    virtual ~Identifiable() = default;
    virtual ID id() const = 0;
};

// Dispatch table: the destructor and id() of Identifiable, then the ten properties below.
class MEDIAGRABAPI_EXPORT VideoFormat : public Identifiable<std::string> {
  public:
    // id(): the format's identifier as the downloader knows it (for instance "137").
    ~VideoFormat() override;

    // 1. File extension of the format, without a leading dot ("mp4", "webm", "m4a").
    virtual std::string fileExtension() const = 0;
    // 2. Picture width in pixels; none for audio-only formats.
    virtual std::optional<std::int32_t> width() const = 0;
    // 3. Picture height in pixels; none for audio-only formats.
    virtual std::optional<std::int32_t> height() const = 0;
    // 4. Frames per second, when known.
    virtual std::optional<double> framesPerSecond() const = 0;
    // 5. Video codec ("avc1.640028"); none when the format carries no video.
    virtual std::optional<std::string> videoCodec() const = 0;
    // 6. Audio codec ("mp4a.40.2"); none when the format carries no audio.
    virtual std::optional<std::string> audioCodec() const = 0;
    // 7. Size in bytes, exact or estimated, when known.
    virtual std::optional<std::int64_t> fileSize() const = 0;
    // 8. Total bit rate in kbit/s, when known.
    virtual std::optional<double> bitrateKbps() const = 0;
    // 9. The site's short description ("1080p", "medium"), when given.
    virtual std::optional<std::string> note() const = 0;
    // 10. Transfer protocol ("https", "m3u8_native").
    virtual std::string transferProtocol() const = 0;
};

}  // namespace MediaGrabApi
