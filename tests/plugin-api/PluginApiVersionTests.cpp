// SPDX-License-Identifier: Apache-2.0
#include "support/NamedCase.h"
#include "support/TempFolder.h"

#include <MediaGrabApi/PluginApiVersion.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <string>

using namespace MediaGrabApi;
using testsupport::TempFolder;

namespace {

// name labels the instance, path is a built test plug-in, and expected is the version the probe
// must report for it.
struct ProbeCase {
    std::string name;
    std::string path;
    std::int32_t expected;
    friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.path; }
};

class ProbeExecutable : public ::testing::TestWithParam<ProbeCase> {};

// The declared value is passed on as is, including 0, negative values and values above current. A
// missing symbol, an image that fails to load and a version function that throws all give 1.
TEST_P(ProbeExecutable, ReadsTheDeclaredVersionOrLegacy) {
    EXPECT_EQ(PluginApiVersion::readFromExecutableAt(GetParam().path), GetParam().expected);
}

// Copying the same plug-in into a bundle and probing through Bundle must give the same number as
// probing the file directly.
TEST_P(ProbeExecutable, SameAnswerThroughABundle) {
    TempFolder bundle;
    std::filesystem::copy_file(GetParam().path, bundle.path() / "plugin.so");
    bundle.write("Info", "Executable = plugin.so\n");
    EXPECT_EQ(PluginApiVersion::read(Bundle(bundle.path())), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    TestPlugins, ProbeExecutable,
    ::testing::Values(ProbeCase{"Version2", PLUGIN_V2_PATH, 2}, ProbeCase{"Version0", PLUGIN_V0_PATH, 0},
                      ProbeCase{"AboveCurrentPassedOn", PLUGIN_V7_PATH, 7},
                      ProbeCase{"NegativePassedOn", PLUGIN_MINUS1_PATH, -1},
                      ProbeCase{"WithoutTheSymbolIsLegacy", PLUGIN_LEGACY_PATH, 1},
                      ProbeCase{"UnresolvableImageIsLegacy", PLUGIN_UNRESOLVED_PATH, 1},
                      ProbeCase{"ThrowingOwnStructIsLegacy", PLUGIN_THROWS_STRUCT_PATH, 1},
                      ProbeCase{"ThrowingOwnRuntimeErrorIsLegacy", PLUGIN_THROWS_RUNTIME_ERROR_PATH, 1}),
    testsupport::caseName);

// Each parameter is a path that must read as version 1, whether it fails to load or loads without
// the version symbol.
class UnloadablePath : public ::testing::TestWithParam<std::string> {};

TEST_P(UnloadablePath, IsLegacy) { EXPECT_EQ(PluginApiVersion::readFromExecutableAt(GetParam()), 1); }

// The paths are: an empty path, a missing file, a directory, a plain text file, and two bare
// names. The names come from the index because the paths are not valid test names.
INSTANTIATE_TEST_SUITE_P(Paths, UnloadablePath,
                         ::testing::Values("", "/nonexistent/plugin.so", "/", "/etc/hostname",
                                           "no-such-plugin-anywhere.so", "libc.so.6"),
                         [](const auto& testInfo) { return "path" + std::to_string(testInfo.index); });

// A file with a library-like name but text content cannot be loaded as an image, so it reads as
// legacy.
TEST(PluginApiVersion, NotAnImageIsLegacy) {
    TempFolder folder;
    folder.write("fake.so", "this is not an executable image\n");
    EXPECT_EQ(PluginApiVersion::readFromExecutableAt(folder.path() / "fake.so"), 1);
}

// The expectation shows that a bare file name resolves against the working folder. The working
// folder is restored before the check and before TempFolder removes the folder.
TEST(PluginApiVersion, BareFileNameMeansTheFileInTheWorkingFolder) {
    TempFolder folder;
    std::filesystem::copy_file(PLUGIN_V2_PATH, folder.path() / "bare-plugin.so");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const auto version = PluginApiVersion::readFromExecutableAt("bare-plugin.so");
    std::filesystem::current_path(previous);
    EXPECT_EQ(version, 2);
}

TEST(PluginApiVersion, ProbeClosesWhatItOpened) {
    // Held open by someone else: the probe must give back only its own reference.
    void* held = dlopen(PLUGIN_V0_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(PluginApiVersion::readFromExecutableAt(PLUGIN_V0_PATH), 0);
    EXPECT_EQ(PluginApiVersion::readFromExecutableAt(PLUGIN_V0_PATH), 0);
    // The held handle still resolves the symbol after two probes, so each probe gave back only its
    // own reference.
    EXPECT_NE(dlsym(held, "MGKPluginApiVersion"), nullptr);
    dlclose(held);

    // Not held: after the probe the image is no longer loaded.
    EXPECT_EQ(PluginApiVersion::readFromExecutableAt(PLUGIN_V7_PATH), 7);
    // With RTLD_NOLOAD, dlopen returns null when the image is not already loaded. This shows the
    // probe unloaded an image that nobody else held.
    EXPECT_EQ(dlopen(PLUGIN_V7_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Each throwing plug-in is probed twice and must still be unloaded afterwards. The exception
// thrown by its version function did not keep the image open.
TEST(PluginApiVersion, ThrowingPluginIsStillClosed) {
    for (const char* path : {PLUGIN_THROWS_STRUCT_PATH, PLUGIN_THROWS_RUNTIME_ERROR_PATH}) {
        EXPECT_EQ(PluginApiVersion::readFromExecutableAt(path), 1);
        EXPECT_EQ(PluginApiVersion::readFromExecutableAt(path), 1);
        EXPECT_EQ(dlopen(path, RTLD_NOW | RTLD_NOLOAD), nullptr) << path;
    }
}

// After a probe, the version symbol cannot be found through RTLD_DEFAULT, so probing does not add
// the plug-in's symbols to the global namespace.
TEST(PluginApiVersion, ProbedSymbolsStayLocal) {
    EXPECT_EQ(PluginApiVersion::readFromExecutableAt(PLUGIN_V2_PATH), 2);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "MGKPluginApiVersion"), nullptr);
}

}  // namespace
