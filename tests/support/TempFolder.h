// SPDX-License-Identifier: Apache-2.0
#pragma once
// A fresh folder under the system's temporary directory, removed with its contents at scope exit,
// and the few file reads and writes the tests around it need.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// Opens in binary mode so the bytes land exactly as given, with no newline translation, and
// replaces whatever the file held before.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the stream byte by byte through its buffer, so whitespace and newlines come back
    // unchanged and the result can be compared with what writeFile wrote.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in `folder`, sorted.
inline std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // Lists only the folder's own entries, without descending into subfolders and without "." or
    // "..".
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting lets tests compare the result with a literal
    // vector.
    std::sort(names.begin(), names.end());
    return names;
}

class TempFolder {
  public:
    TempFolder() {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs this writable buffer rather
        // than a temporary.
        std::string pattern = (std::filesystem::temp_directory_path() / "palavox-test-XXXXXX").string();
        // Throwing here means no test ever runs against an empty path that the destructor would
        // then try to remove.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing; a folder that cannot be
        // removed is left behind.
        std::filesystem::remove_all(path_, ignored);
    }
    // Copies are deleted so that no two objects remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    std::vector<std::string> entries() const { return testsupport::entries(path_); }

    void write(const std::filesystem::path& relative, const std::string& contents) const {
        // Makes any missing folders first, so write("a/b/c.txt", ...) creates a and a/b before the
        // file.
        std::filesystem::create_directories((path_ / relative).parent_path());
        writeFile(path_ / relative, contents);
    }

  private:
    std::filesystem::path path_;
};

}  // namespace testsupport
