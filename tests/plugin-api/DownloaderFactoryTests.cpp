// SPDX-License-Identifier: Apache-2.0
#include <MediaGrabApi/DownloaderFactory.h>
#include <MediaGrabApi/PluginApiVersion.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

using namespace MediaGrabApi;

namespace {

// A downloader that only remembers how it was made.
class RecordingDownloader : public Downloader {
  public:
    // madeWith records which makeDownloader overload built this object, either "selector" or
    // "quality", so tests can tell the two overloads apart.
    explicit RecordingDownloader(std::string how) : madeWith(std::move(how)) {}

    // The tests only look at how a downloader was made, so fetchInfo always throws. download
    // reports through its completion handler instead of throwing.
    std::shared_ptr<const VideoInfo> fetchInfo() override {
        throw DownloadError(DownloadError::Reason::failed, "not a real downloader");
    }
    void download(const std::filesystem::path&, ProgressHandler, CompletionHandler completion) override {
        completion(DownloadError(DownloadError::Reason::cancelled, "not a real downloader"));
    }
    void cancel() noexcept override {}

    std::string madeWith;
};

// Records one makeDownloader call: the URL as text and either the format selector string or the
// Quality that was passed.
struct Call {
    std::string url;
    std::variant<std::string, Quality> choice;
};

// Both factory hooks append a Call before returning, so a test can tell which overload
// createDownloader picked and what argument it got.
class RecordingFactory : public DownloaderFactory {
  public:
    std::unique_ptr<Downloader> makeDownloader(const URL& url, const std::string& formatSelector) override {
        calls.push_back({url.absoluteString(), formatSelector});
        return std::make_unique<RecordingDownloader>("selector");
    }
    std::unique_ptr<Downloader> makeDownloader(const URL& url, Quality quality) override {
        calls.push_back({url.absoluteString(), quality});
        return std::make_unique<RecordingDownloader>("quality");
    }

    std::vector<Call> calls;
};

const URL mediaURL{"https://video.example/watch?v=abc"};

// Casting to a reference throws std::bad_cast if the downloader has another type, so a wrong type
// fails the test.
std::string madeWith(const std::unique_ptr<Downloader>& downloader) {
    return dynamic_cast<RecordingDownloader&>(*downloader).madeWith;
}

class WithQuality : public ::testing::TestWithParam<Quality> {};

// Without a plug-in version, createDownloader turns the Quality into its preset's format string
// and calls the selector overload exactly once.
TEST_P(WithQuality, CreateDownloaderPassesThePresetSelector) {
    RecordingFactory factory;
    const auto downloader = factory.createDownloader(mediaURL, GetParam());
    EXPECT_EQ(madeWith(downloader), "selector");
    ASSERT_EQ(factory.calls.size(), 1u);
    EXPECT_EQ(factory.calls[0].url, mediaURL.absoluteString());
    EXPECT_EQ(std::get<std::string>(factory.calls[0].choice), FormatPreset(GetParam()).formatString());
}

// Creates one instance per Quality case, each named by its raw value, for example "high".
INSTANTIATE_TEST_SUITE_P(AllQualities, WithQuality, ::testing::ValuesIn(Quality::allCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.rawValue()); });

// version is a plug-in API version; qualitySelection says whether a plug-in of that version is
// handed a Quality directly.
struct VersionCase {
    std::int32_t version;
    bool qualitySelection;
    friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.version; }
};

class ByPluginVersion : public ::testing::TestWithParam<VersionCase> {};

// Only versions of 2 and above report quality selection. 1, 0 and negative values down to
// INT32_MIN do not.
TEST_P(ByPluginVersion, SupportsQualitySelectionAboveOne) {
    EXPECT_EQ(PluginApiVersion::supportsQualitySelection(GetParam().version), GetParam().qualitySelection);
}

// For each quality, a version with quality selection gets the Quality overload, and any other
// version gets the selector overload with that quality's format string. A new factory per quality
// keeps the call count at exactly one.
TEST_P(ByPluginVersion, CreateDownloaderPicksTheRequirementTheVersionUnderstands) {
    for (const Quality quality : Quality::allCases) {
        RecordingFactory factory;
        const auto downloader = factory.createDownloader(mediaURL, quality, GetParam().version);
        ASSERT_EQ(factory.calls.size(), 1u);
        EXPECT_EQ(factory.calls[0].url, mediaURL.absoluteString());
        if (GetParam().qualitySelection) {
            EXPECT_EQ(madeWith(downloader), "quality");
            EXPECT_EQ(std::get<Quality>(factory.calls[0].choice), quality);
        } else {
            EXPECT_EQ(madeWith(downloader), "selector");
            EXPECT_EQ(std::get<std::string>(factory.calls[0].choice), quality.formatString());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ByPluginVersion,
                         ::testing::Values(VersionCase{1, false}, VersionCase{0, false}, VersionCase{-1, false},
                                           VersionCase{INT32_MIN, false}, VersionCase{2, true}, VersionCase{5, true},
                                           VersionCase{INT32_MAX, true}),
                         [](const auto& testInfo) {
                             // Test names cannot contain '-', so negative versions become
                             // "versionMinusN". The magnitude is negated in 64 bits because
                             // negating INT32_MIN in 32 bits overflows; INT32_MIN gives
                             // "versionMinus2147483648".
                             const auto v = testInfo.param.version;
                             return (v < 0 ? "versionMinus" : "version") +
                                    std::to_string(v < 0 ? -static_cast<std::int64_t>(v) : v);
                         });

// Pins the constants: legacy is 1, quality selection starts at 2, current equals 2, and the name
// of the symbol looked up in plug-ins.
TEST(PluginApiVersion, Constants) {
    EXPECT_EQ(PluginApiVersion::legacy, 1);
    EXPECT_EQ(PluginApiVersion::qualitySelection, 2);
    EXPECT_EQ(PluginApiVersion::current, 2);
    EXPECT_EQ(PluginApiVersion::symbolName, "MGKPluginApiVersion");
}

}  // namespace
