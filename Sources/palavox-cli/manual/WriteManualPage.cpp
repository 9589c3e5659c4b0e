// SPDX-License-Identifier: Apache-2.0
// Writes palavox(1) for the build: palavox-manual-page <file>. Through a temporary file, so that a
// failed run leaves no half-written page that the build would take as up to date.

#include "Palavox.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: palavox-manual-page <file>\n");
        return 64;
    }
    const std::string path = argv[1];
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << Palavox::manualPage();
        out.close();
        if (!out) {
            std::fprintf(stderr, "palavox-manual-page: cannot write %s\n", part.c_str());
            std::remove(part.c_str());
            return 1;
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "palavox-manual-page: cannot write %s\n", path.c_str());
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
