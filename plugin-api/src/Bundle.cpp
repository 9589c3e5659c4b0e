// SPDX-License-Identifier: Apache-2.0
#include <MediaGrabApi/Bundle.h>

#include <fstream>
#include <system_error>
#include <utility>

namespace MediaGrabApi {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so lines with CRLF endings compare like
// plain ones; a line of blanks only gives an empty view, e.g. "  key = v\r" becomes "key = v".
std::string_view trimBlanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Rejects empty names, "." and "..", and any name containing '/' or NUL, so the executable can
// only be a file lying directly in the bundle folder.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

Bundle::Bundle(std::filesystem::path bundlePath) : path_(std::move(bundlePath)) {}

// Skips blank lines, lines starting with '#' and lines without '='; it splits at the first '=' so
// values may contain '=' ("run = a=b" gives "a=b"), and the first matching key wins.
std::optional<std::string> Bundle::infoValue(std::string_view key) const {
    std::ifstream info(path_ / infoFileName);
    if (!info) return std::nullopt;
    std::string line;
    while (std::getline(info, line)) {
        const std::string_view entry = trimBlanks(line);
        if (entry.empty() || entry.front() == '#') continue;
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        if (trimBlanks(entry.substr(0, equals)) == key) return std::string(trimBlanks(entry.substr(equals + 1)));
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::executablePath() const {
    const auto name = infoValue(executableKey);
    if (!name || !isPlainFileName(*name)) return std::nullopt;
    auto executable = path_ / *name;
    std::error_code error;
    // The error_code overload turns a missing file or failed status check into none instead of
    // throwing.
    if (!std::filesystem::is_regular_file(executable, error)) return std::nullopt;
    return executable;
}

}  // namespace MediaGrabApi
