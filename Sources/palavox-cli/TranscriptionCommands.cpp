// SPDX-License-Identifier: Apache-2.0
// Transcription and export commands.

#include "Palavox.h"

#include "PalavoxAPIClient/UnixHTTPClient.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Palavox {

namespace {

using ArgumentParser::flag;
using ArgumentParser::flagPair;
using ArgumentParser::option;
using ArgumentParser::positional;
using PalavoxAPI::CommandRunner;
using PalavoxAPI::ExportFormat;

// The --format values: the raw values in listing order.
std::vector<std::string> formatValues() {
    // The list is built from allExportFormats on each declaration, so the accepted --format words
    // follow that list and its order. A format added there is accepted by both transcribe and
    // export.
    std::vector<std::string> values;
    for (const auto format : PalavoxAPI::allExportFormats) values.emplace_back(PalavoxAPI::rawValue(format));
    return values;
}

// The parser has already checked the word against the allowed values.
ExportFormat parsedFormat(const ParsedValues& values) {
    // value() is used rather than text() because --format always has its "txt" default. The txt
    // fallback only covers a word that exportFormat does not map.
    return PalavoxAPI::exportFormat(values.value("format")).value_or(ExportFormat::txt);
}

// These checks run in the parser before the run step, so their errors are ValidationErrors rather
// than fail() calls. Exactly one of file and --id is required. Example: "transcribe a.mp3 --id 7"
// hits the first check, and "transcribe --id 7 --no-persist" hits the last, because persist reads
// false only when --no-persist was given.
void validateTranscribe(const ParsedValues& values) {
    const bool fileGiven = values.isGiven("file");
    const bool idGiven = values.isGiven("id");
    if (fileGiven && idGiven) throw ArgumentParser::ValidationError("Pass either a file/URL or --id, not both.");
    // --force only applies to an existing recording, so with a file it is refused rather than
    // ignored.
    if (fileGiven && values.flag("force")) throw ArgumentParser::ValidationError("--force only applies to --id.");
    if (!fileGiven && !idGiven) throw ArgumentParser::ValidationError("Pass a file, a URL, or --id.");
    if (idGiven && !values.flag("persist")) {
        throw ArgumentParser::ValidationError("--no-persist can't be used with --id.");
    }
}

// This runs after validateTranscribe, so exactly one of file and id is present.
Operation transcribeOperation(const ParsedValues& values) {
    const bool json = values.flag("json");
    const ExportFormat requested = parsedFormat(values);
    // A default --format reads as txt, so --json alone passes, and --json --format json passes
    // because the two agree. Example: --json --format srt fails with status 1 before connecting,
    // while an explicit --format txt with --json cannot be told apart from the default and is
    // printed as JSON.
    if (json && requested != ExportFormat::json && requested != ExportFormat::txt) {
        fail("Pass either --json or --format, not both.");
    }
    const ExportFormat format = json ? ExportFormat::json : requested;
    const std::optional<std::string> model = values.text("model");
    const bool persist = values.flag("persist");

    // The persist flag is not passed on this branch; validation has already refused --no-persist
    // together with --id.
    if (values.isGiven("id")) {
        const std::string id = values.text("id").value_or("");
        const bool force = values.flag("force");
        return [id, model, force, format](const CommandRunner& runner) {
            return runner.transcribeExisting(id, model, force, format);
        };
    }
    const std::string file = values.text("file").value_or("");
    // An http(s) URL is handed to the runner as text. Any other word falls through and is treated
    // as a local path.
    if (PalavoxAPI::isRemoteURL(file)) {
        return [file, model, persist, format](const CommandRunner& runner) {
            return runner.transcribeURL(file, model, persist, format);
        };
    }
    // A relative path is taken from the current folder; the operation reads (and checks) the file.
    const std::filesystem::path fileURL(file);
    return [fileURL, model, persist, format](const CommandRunner& runner) {
        return runner.transcribeFile(fileURL, model, persist, format);
    };
}

// Without -o, output stays nullopt, which the option's help describes as writing to stdout.
Operation exportOperation(const ParsedValues& values) {
    const std::string id = values.value("id");
    const ExportFormat format = parsedFormat(values);
    const std::optional<std::string> output = values.text("output");
    return [id, format, output](const CommandRunner& runner) { return runner.exportTranscript(id, format, output); };
}

}  // namespace

ArgumentParser::Command transcribeCommand() {
    // file is optional so that --id can stand alone; validateTranscribe enforces that one of the
    // two is given.
    return ArgumentParser::Command("transcribe")
        .withAbstract(abstracts::transcribe)
        .withArguments({
            positional("file", "Path to the media file, or an http(s) URL.").optional(),
            option("id", "Transcribe this recording from History in place (see `palavox history`)."),
            flag("force", "With --id: transcribe again even if the recording is already transcribed."),
            option("model", "Voice model id to transcribe with (defaults to the active model)."),
            flagPair("persist", true, "Save the transcription to Palavox's history."),
            flag("json", "Print the full job status as JSON instead of plain text."),
            option("format", "Output format: txt, srt, vtt, json, or md.")
                .withDefault("txt")
                .withAllowedValues(formatValues()),
        })
        .withValidation(validateTranscribe)
        .withRun(operationStep(transcribeOperation));
}

ArgumentParser::Command exportCommand() {
    // export uses the same format list and default as transcribe, so both commands accept the same
    // --format words.
    return ArgumentParser::Command("export")
        .withAbstract(abstracts::exportTranscript)
        .withArguments({
            positional("id", "Transcription id."),
            option("format", "Export format: txt, srt, vtt, json, or md.")
                .withDefault("txt")
                .withAllowedValues(formatValues()),
            option("output", "Write to this file instead of stdout.").withShortName('o'),
        })
        .withRun(operationStep(exportOperation));
}

}  // namespace Palavox
