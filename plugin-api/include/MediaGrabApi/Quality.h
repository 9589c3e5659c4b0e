// SPDX-License-Identifier: Apache-2.0
#pragma once
// The quality a user asks for, and the download presets that realise it as yt-dlp
// format selectors and file extensions.
//
// Both types are small value types with a fixed set of cases:
//   Quality::high, Quality::low, Quality::audioOnly      (likewise FormatPreset)
//   rawValue()          "high", "low", "audioOnly"
//   fromRawValue(text)  the case with exactly that raw value (case-sensitive), else none
//   allCases            every case, in the order above
// Both support ==, std::hash and a switch over value().

#include <MediaGrabApi/Export.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace MediaGrabApi {

class MEDIAGRABAPI_EXPORT Quality {
  public:
    enum class Case : std::uint8_t { high, low, audioOnly };

    static const Quality high;
    static const Quality low;
    static const Quality audioOnly;
    static const std::array<Quality, 3> allCases;

    constexpr explicit Quality(Case value) noexcept : case_(value) {}

    static std::optional<Quality> fromRawValue(std::string_view rawValue) noexcept;
    std::string_view rawValue() const noexcept;

    // Those of FormatPreset(*this).
    std::string formatString() const;
    std::string_view fileExtension() const noexcept;

    constexpr Case value() const noexcept { return case_; }
    friend constexpr bool operator==(Quality, Quality) noexcept = default;

  private:
    Case case_;
};

inline constexpr Quality Quality::high{Quality::Case::high};
inline constexpr Quality Quality::low{Quality::Case::low};
inline constexpr Quality Quality::audioOnly{Quality::Case::audioOnly};
inline constexpr std::array<Quality, 3> Quality::allCases{Quality::high, Quality::low, Quality::audioOnly};

class MEDIAGRABAPI_EXPORT FormatPreset {
  public:
    enum class Case : std::uint8_t { high, low, audioOnly };

    static const FormatPreset high;
    static const FormatPreset low;
    static const FormatPreset audioOnly;
    static const std::array<FormatPreset, 3> allCases;

    constexpr explicit FormatPreset(Case value) noexcept : case_(value) {}
    // The preset of the same name; every quality has one.
    constexpr explicit FormatPreset(Quality quality) noexcept : case_(presetCase(quality.value())) {}

    static std::optional<FormatPreset> fromRawValue(std::string_view rawValue) noexcept;
    std::string_view rawValue() const noexcept;

    // The preset's alternatives joined by "/", the first one the media offers being taken.
    // Built afresh on every call.
    std::string formatString() const;
    // "mp4" or "m4a", without a leading dot.
    std::string_view fileExtension() const noexcept;

    constexpr Case value() const noexcept { return case_; }
    friend constexpr bool operator==(FormatPreset, FormatPreset) noexcept = default;

  private:
    static constexpr Case presetCase(Quality::Case quality) noexcept {
        switch (quality) {
            case Quality::Case::high: return Case::high;
            case Quality::Case::low: return Case::low;
            case Quality::Case::audioOnly: return Case::audioOnly;
        }
        return Case::high;  // unreachable: every quality case is handled above
    }

    Case case_;
};

inline constexpr FormatPreset FormatPreset::high{FormatPreset::Case::high};
inline constexpr FormatPreset FormatPreset::low{FormatPreset::Case::low};
inline constexpr FormatPreset FormatPreset::audioOnly{FormatPreset::Case::audioOnly};
inline constexpr std::array<FormatPreset, 3> FormatPreset::allCases{FormatPreset::high, FormatPreset::low,
                                                                    FormatPreset::audioOnly};

}  // namespace MediaGrabApi

template <>
struct std::hash<MediaGrabApi::Quality> {
    std::size_t operator()(MediaGrabApi::Quality quality) const noexcept {
        return std::hash<std::uint8_t>{}(static_cast<std::uint8_t>(quality.value()));
    }
};

template <>
struct std::hash<MediaGrabApi::FormatPreset> {
    std::size_t operator()(MediaGrabApi::FormatPreset preset) const noexcept {
        return std::hash<std::uint8_t>{}(static_cast<std::uint8_t>(preset.value()));
    }
};
