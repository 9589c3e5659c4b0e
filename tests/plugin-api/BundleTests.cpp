// SPDX-License-Identifier: Apache-2.0
#include "support/NamedCase.h"
#include "support/TempFolder.h"

#include <MediaGrabApi/Bundle.h>
#include <MediaGrabApi/PluginApiVersion.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using namespace MediaGrabApi;
using testsupport::TempFolder;

namespace {

// The Info text mixes a comment line, a blank line, CRLF line ends, leading spaces, a tab before
// the equals sign and spaces around the value. Both expectations pass only if all of these are
// skipped or trimmed: the value must come out as "grabber.so" and Name as "Media Grabber", with no
// trailing carriage return.
TEST(Bundle, NamesTheExecutableInItsFolder) {
    TempFolder bundle;
    bundle.write("Info", "# Media Grabber\r\n\r\nName = Media Grabber\r\n  Executable\t=  grabber.so  \r\n");
    bundle.write("grabber.so", "");
    EXPECT_EQ(Bundle(bundle.path()).executablePath(), bundle.path() / "grabber.so");
    EXPECT_EQ(Bundle(bundle.path()).infoValue("Name"), "Media Grabber");
}

// Both named files exist, so only the order decides which one is used: the first Executable line
// wins and the later duplicate is ignored.
TEST(Bundle, FirstEntryOfAKeyCounts) {
    TempFolder bundle;
    bundle.write("Info", "Executable=first.so\nExecutable=second.so\n");
    bundle.write("first.so", "");
    bundle.write("second.so", "");
    EXPECT_EQ(Bundle(bundle.path()).executablePath(), bundle.path() / "first.so");
}

// Each case is one Info text, or none at all, that must leave the bundle without an executable.
// PrintTo makes a failing instance print only its name.
struct NoExecutableCase {
    std::string name;
    std::optional<std::string> info;  // none: no Info file at all
    friend void PrintTo(const NoExecutableCase& c, std::ostream* os) { *os << c.name; }
};

class BundleWithoutExecutable : public ::testing::TestWithParam<NoExecutableCase> {};

// The bundle always holds a top-level "plugin.so" and a nested "folder/inner.so". Cases that name
// these files therefore fail for the rule the case names, not because the file is absent. With no
// executable, the version probe falls back to 1.
TEST_P(BundleWithoutExecutable, HasNoExecutableAndProbesAsLegacy) {
    TempFolder bundle;
    bundle.write("plugin.so", "");
    bundle.write("folder/inner.so", "");
    if (GetParam().info) bundle.write("Info", *GetParam().info);
    EXPECT_EQ(Bundle(bundle.path()).executablePath(), std::nullopt);
    EXPECT_EQ(PluginApiVersion::read(Bundle(bundle.path())), 1);
}

// The key is matched exactly and case-sensitively. The value must name a regular file directly
// inside the bundle folder, so "folder/inner.so", "..", "../plugin.so" and an absolute path are
// all refused even though each of them exists.
INSTANTIATE_TEST_SUITE_P(Infos, BundleWithoutExecutable,
                         ::testing::Values(NoExecutableCase{"NoInfoFile", std::nullopt},
                                           NoExecutableCase{"EmptyInfo", ""},
                                           NoExecutableCase{"NoExecutableKey", "Name = Media Grabber\n"},
                                           NoExecutableCase{"KeyIsCaseSensitive", "executable = plugin.so\n"},
                                           NoExecutableCase{"CommentedOut", "# Executable = plugin.so\n"},
                                           NoExecutableCase{"LineWithoutEquals", "Executable plugin.so\n"},
                                           NoExecutableCase{"EmptyName", "Executable =\n"},
                                           NoExecutableCase{"MissingFile", "Executable = gone.so\n"},
                                           NoExecutableCase{"NamesAFolder", "Executable = folder\n"},
                                           NoExecutableCase{"DotDot", "Executable = ..\n"},
                                           NoExecutableCase{"PathInsideBundle", "Executable = folder/inner.so\n"},
                                           NoExecutableCase{"PathOutsideBundle", "Executable = ../plugin.so\n"},
                                           NoExecutableCase{"AbsolutePath", "Executable = " PLUGIN_V2_PATH "\n"}),
                         testsupport::caseName);

// A link inside the bundle may point outside it. The reported path is the link's own path inside
// the bundle, and probing through it reads version 2 from the copied plug-in.
TEST(Bundle, FollowsALinkToAnExecutableOutsideTheBundle) {
    TempFolder outside;
    std::filesystem::copy_file(PLUGIN_V2_PATH, outside.path() / "grabber.so");
    TempFolder bundle;
    bundle.write("Info", "Executable = grabber.so\n");
    std::filesystem::create_symlink(outside.path() / "grabber.so", bundle.path() / "grabber.so");
    EXPECT_EQ(Bundle(bundle.path()).executablePath(), bundle.path() / "grabber.so");
    EXPECT_EQ(PluginApiVersion::read(Bundle(bundle.path())), 2);
}

// A dangling link and a link to a folder both fail the regular-file check. The second half
// rewrites Info in the same folder and builds a new Bundle, which must read the changed text.
TEST(Bundle, LinkThatEndsAtNoRegularFileIsNoExecutable) {
    TempFolder bundle;
    bundle.write("Info", "Executable = dangling.so\n");
    bundle.write("folder/inner.so", "");
    std::filesystem::create_symlink(bundle.path() / "gone.so", bundle.path() / "dangling.so");
    EXPECT_EQ(Bundle(bundle.path()).executablePath(), std::nullopt);
    bundle.write("Info", "Executable = to-folder\n");
    std::filesystem::create_symlink(bundle.path() / "folder", bundle.path() / "to-folder");
    EXPECT_EQ(Bundle(bundle.path()).executablePath(), std::nullopt);
}

// A bundle folder that does not exist gives no executable rather than an error, and probing it
// yields the legacy version 1.
TEST(Bundle, MissingBundleFolderHasNoExecutable) {
    EXPECT_EQ(Bundle("/nonexistent/Grabber.bundle").executablePath(), std::nullopt);
    EXPECT_EQ(PluginApiVersion::read(Bundle("/nonexistent/Grabber.bundle")), 1);
}

}  // namespace
