// SPDX-License-Identifier: Apache-2.0
#include "WidgetUI/WidgetMain.h"

#include "WidgetUI/JSON.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace WidgetUI {

int runWidgetExtension(std::string_view bundleIdentifier, const std::vector<WidgetConfiguration>& widgets, int argc,
                       char** argv) {
    // Any extra argument prints usage instead of the JSON; only a single --help or -h counts as
    // help, anything else is an error.
    if (argc > 1) {
        const std::string_view argument = argv[1];
        const bool help = argc == 2 && (argument == "--help" || argument == "-h");
        // Cleared so that a stream failure below leaves its own cause in errno; if nothing sets
        // it, EIO is reported instead.
        errno = 0;
        (help ? std::cout : std::cerr) << "Usage: " << argv[0] << "\n"
                                       << "Writes the widgets of this extension and their views as JSON.\n";
        // Unrecognized arguments exit with 64 after the usage goes to standard error.
        if (!help) return 64;
        // Help that did not arrive is a failure, as in the other programs here.
        std::cout.flush();
        if (!std::cout) {
            const int cause = errno;
            const std::string_view program = argv[0];
            // Keeps only the text after the last '/'; with no slash, npos plus one wraps to zero
            // and the whole name stays.
            std::cerr << program.substr(program.find_last_of('/') + 1)
                      << ": Cannot write to standard output: " << std::strerror(cause != 0 ? cause : EIO) << "\n";
            return 1;
        }
        return 0;
    }

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& widget : widgets) list.push_back(toJSON(widget));
    // ordered_json keeps insertion order, so bundleIdentifier is always written before widgets.
    const nlohmann::ordered_json document{{"bundleIdentifier", bundleIdentifier}, {"widgets", std::move(list)}};
    std::cout << document.dump(2) << '\n';
    std::cout.flush();
    // A failed write exits with 1 but, unlike the help path, prints no message.
    return std::cout ? 0 : 1;
}

}  // namespace WidgetUI
