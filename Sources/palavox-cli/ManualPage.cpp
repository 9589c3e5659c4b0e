// SPDX-License-Identifier: Apache-2.0
// palavox(1): the command tree's own page, with what the tree cannot say (environment, files,
// exit statuses, the MCP tools) taken from the same constants and tables the program uses.

#include "Palavox.h"

#include "PalavoxAPIClient/MCPServer.h"
#include "PalavoxAPIClient/SocketLocation.h"
#include "PalavoxInstallLayout.h"
#include "PalavoxVersion.h"

namespace Palavox {

namespace {

using ArgumentParser::roffText;

// Builds a roff .TP tagged paragraph: the label on its own line in bold, then the text indented
// below it. Both parts go through roffText before the \fB and \fR font escapes are added, so the
// escapes themselves are never altered.
std::string entry(const std::string& label, const std::string& text) {
    return ".TP\n\\fB" + roffText(label) + "\\fR\n" + roffText(text) + "\n";
}

// The three parts are joined with no separator, so any slashes between them must come from the
// folder constant.
std::string defaultSocket() {
    return "~" + std::string(PalavoxAPI::socketContainerFolder) + std::string(PalavoxAPI::socketFilename);
}

// The variable name and the path limit come from the same constants the client uses, so the page
// follows any change to them.
std::string environmentSection() {
    const std::string variable(PalavoxAPI::socketOverrideVariable);
    return entry(variable, "Full path of the Developer API socket, at most " +
                               std::to_string(PalavoxAPI::maxSocketPathLength) +
                               " bytes; a longer one is refused (exit status 2). When " + variable +
                               " is set, even to an empty value, palavox never starts the application "
                               "itself.") +
           entry("COLUMNS", "Width of help text; without it, the terminal's width, else 80.");
}

// Where this build's palavox starts the stand-in from, as the install layout was configured.
std::string standInFolder() {
    if (standInFolderFromPalavox.empty()) return "its own folder";
    // The trailing comma fits the sentence in filesSection that this text is spliced into.
    return std::string(standInFolderFromPalavox) + ", relative to its own folder,";
}

std::string filesSection() {
    return entry(defaultSocket(),
                 "The default socket of the Developer API, in the home directory of the user (from the user "
                 "database, else $HOME). When nothing answers there, palavox starts palavox-standin from " +
                     standInFolder() +
                     " and waits for it; the stand-in keeps running after palavox ends. A stand-in that cannot be "
                     "started, or that ends before it serves, is reported at once with its reason. palavox talks "
                     "only to a server run by its own user or by root: a socket served by another user is "
                     "refused before anything is sent.");
}

// What export -o does to the path it is given.
std::string outputFileSection() {
    // Two paragraphs joined by a raw .PP. Each paragraph passes through roffText separately, so
    // the separator itself is not altered.
    return roffText(
               "palavox export -o replaces a regular file as a whole: the transcript is written to a temporary "
               "file in the same folder, which then takes the file's name and its permissions, owner and access "
               "ACL, so that readers see the old file or the whole new one. Where the user may not write to the "
               "folder but may write to the file, the file is emptied and written in place instead, as the "
               "shell's > writes it. A symbolic link is followed to the file it names and stays a link; a device "
               "or FIFO is written in place.") +
           "\n.PP\n" +
           roffText(
               "A path that names a descriptor palavox already holds, such as /dev/stdout, /dev/stderr, /dev/fd/3 "
               "or /proc/self/fd/3, gets the transcript as printing to that descriptor would: where the "
               "descriptor stands in its file, at the end where it appends, and into the file it holds even when "
               "that file has no name any more; nothing is replaced, emptied or made. The links of /proc on the "
               "way are followed as the kernel follows them, never by their text; one that names another "
               "process's descriptor is opened and written in place, as > would.") +
           "\n";
}

std::string exitStatusSection() {
    return entry("0", "Success, also after help, the version or a completion script.") +
           entry("1",
                 "An error reply from the application, a failed job or a job status palavox does not "
                 "know, no match for an id or title prefix, a refused check of the command line, any other "
                 "failure.") +
           entry("2",
                 "No connection (also a socket served by another user, or a stand-in that could not be "
                 "started), socket path too long, downloader unavailable, a feature the application lacks, the "
                 "application not ready.") +
           entry("64", "A usage or validation error in the command line.") +
           entry("75", "The application is busy and asks to try again later.");
}

std::string mcpSection() {
    // Joins the versions with ", ", and the empty check skips the separator before the first one.
    // For example, versions "a" and "b" give "a, b".
    std::string versions;
    for (const auto version : PalavoxAPI::MCPServer::supportedProtocolVersions) {
        versions += (versions.empty() ? "" : ", ") + std::string(version);
    }
    // The version list and the variable name are spliced in before roffText runs, so they are
    // handled along with the surrounding text.
    std::string page = roffText(
                           "palavox mcp is a Model Context Protocol server for AI assistants: JSON-RPC 2.0 on standard "
                           "input and output, one JSON object per line, protocol versions " +
                           versions +
                           ". It connects to the application (starting it as above) at the first tool call that needs "
                           "it, and ends when its input ends. A client starts it as the command palavox with the "
                           "argument mcp, optionally with " +
                           std::string(PalavoxAPI::socketOverrideVariable) + " in its environment.") +
                       "\n.PP\n" + roffText("Its tools:") + "\n";
    // One .TP entry for each element of MCPServer::tools(), in that order, using each tool's own
    // name and description.
    for (const auto& tool : PalavoxAPI::MCPServer::tools()) page += entry(tool.name, tool.description);
    return page;
}

}  // namespace

// Fills a ManualPageInfo and passes it, together with rootCommand(), to
// ArgumentParser::manualPage, which turns the command tree and these sections into the page.
std::string manualPage() {
    ArgumentParser::ManualPageInfo info;
    info.source = "palavox " + std::string(palavoxVersion);
    info.manualTitle = "User Commands";
    info.description =
        "palavox controls the Palavox desktop application from the terminal over the application's local "
        "Developer API, HTTP/1.1 on a Unix-domain socket: speech-to-text models, transcription of files and "
        "URLs, the history, transcripts, AI summaries, sending, saved prompts, word replacements and "
        "export. Run as palavox mcp, it offers the same operations to AI assistants.\n"
        "\n"
        "Results go to standard output; messages and progress to standard error. Lists are tables on a "
        "terminal and tab-separated lines otherwise; --json prints the records as JSON.";
    // Every section body except "See also" was built through roffText or entry. "See also" is
    // literal roff, so its bold escapes and the \- stay as written.
    info.sections = {
        {"Environment", environmentSection()}, {"Files", filesSection()},
        {"Output file", outputFileSection()},  {"Exit status", exitStatusSection()},
        {"MCP server", mcpSection()},          {"See also", "\\fBpalavox\\-standin\\fR(1)\n"},
    };
    return ArgumentParser::manualPage(rootCommand(), info);
}

}  // namespace Palavox
