// SPDX-License-Identifier: Apache-2.0
#pragma once
// A loadable bundle: a folder holding a plug-in, which may name an executable.
//
// Layout:
//     <bundle folder>/Info           the Info file (below)
//     <bundle folder>/<executable>   the file the Info file names, if any
//
// Info file: UTF-8 text, one "Key = Value" entry per line. Blanks (spaces, tabs, a
// carriage return) around key and value are dropped; empty lines, lines whose first
// non-blank character is '#' and lines without '=' are skipped; keys are case-sensitive
// and the first entry of a key counts. Keys read by this library:
//     Executable   file name of the bundle's executable, directly inside the bundle folder
// For example:
//     # Media Grabber
//     Executable = libMediaGrabber.so

#include <MediaGrabApi/Export.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace MediaGrabApi {

class MEDIAGRABAPI_EXPORT Bundle {
  public:
    static constexpr std::string_view infoFileName = "Info";
    static constexpr std::string_view executableKey = "Executable";

    explicit Bundle(std::filesystem::path bundlePath);

    const std::filesystem::path& bundlePath() const noexcept { return path_; }

    // The value of `key` in the Info file; none when the file or the key is missing.
    std::optional<std::string> infoValue(std::string_view key) const;

    // Path of the bundle's executable: the bundle folder joined with the name the Info file
    // gives. None when the Info file is missing or names no executable, when the name is not
    // a plain file name (empty, ".", ".." or holding a "/"), or when what is there is not a
    // regular file.
    //
    // Symbolic links are followed: the name itself stays inside the bundle folder, but the
    // entry it names may be a link to an executable anywhere (or the bundle folder may be a
    // link), as with the loader, which opens whatever the link leads to. Only a link that
    // ends at a regular file counts; a dangling one, or one to a folder, gives none.
    // Whoever may write into the bundle decides what is probed: trust it as a whole.
    std::optional<std::filesystem::path> executablePath() const;

  private:
    std::filesystem::path path_;
};

}  // namespace MediaGrabApi
