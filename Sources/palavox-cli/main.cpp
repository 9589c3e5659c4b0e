// SPDX-License-Identifier: Apache-2.0
// Program entry: parses the command line over the root command and runs the selected command's step.

#include "Palavox.h"

#include "PalavoxAPIClient/TerminalText.h"
#include "PosixIO/PosixIO.h"

#include <csignal>

int main(int argc, char** argv) {
    // Before anything opens a descriptor: a closed standard output must not become the event
    // loop's or a socket's number, or the output would be written there.
    PalavoxAPI::occupyClosedStandardDescriptors();
    // A file that would grow past `ulimit -f` is a failed write to report, not a silent end.
    std::signal(SIGXFSZ, SIG_IGN);
    // Parse errors echo the words typed, which can hold control characters: a terminal sees them
    // the way every other message shows them.
    return ArgumentParser::runMain(Palavox::rootCommand(), argc, argv, PalavoxAPI::visibleControls);
}
