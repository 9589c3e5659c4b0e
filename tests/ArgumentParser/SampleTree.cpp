/*
 * Builds a sample command tree with chained Command builder calls. Each helper in the anonymous
 * namespace returns one top-level command, and makeTool attaches them all under a root with a
 * version and its own run marker. Groups list subcommands, and transcript and summary name a
 * default subcommand. Arguments mix positionals, options, flags and a flag pair, some with
 * defaults, allowed values, required markers or custom long and short names. Validation lambdas
 * inspect ParsedValues after parsing and throw ValidationError for combinations the argument
 * declarations alone cannot rule out.
 */
#include "SampleTree.h"

namespace sample {

using namespace ArgumentParser;

namespace {

// Shared by transcribe and export as their allowed values, so both accept the same five formats.
const std::vector<std::string> formats{"txt", "srt", "vtt", "json", "md"};

Command status() {
    return Command(kebabCase("Status"))
        .withAbstract("Show app and Developer API status.")
        .withArguments({flag("json", "Print full status as JSON.")});
}

Command stt() {
    return Command("stt")
        .withAbstract("Speech-to-text (transcription) models (subcommands: list, select).")
        .withSubcommands({
            Command("list")
                .withAbstract("List installed voice models.")
                .withArguments({flag("json", "Print models as JSON."),
                                flag("all", "Also show models that aren't downloaded or cloud-hosted.")}),
            Command("select")
                .withAbstract("Select the active voice model.")
                .withArguments({positional("id", "Voice model id (see `palavox stt list`).")}),
        });
}

// The file positional is optional, so choosing between a file and --id is left to the validation
// step below.
Command transcribe() {
    return Command("transcribe")
        .withAbstract(
            "Transcribe an audio or video file, an http(s) URL (YouTube etc.), or a recording already in "
            "History (--id).")
        .withArguments({
            positional("file", "Path to the media file, or an http(s) URL.").optional(),
            option("id", "Transcribe this recording from History in place (see `palavox history`)."),
            flag("force", "With --id: transcribe again even if the recording is already transcribed."),
            option("model", "Voice model id to transcribe with (defaults to the active model)."),
            flagPair("persist", true, "Save the transcription to Palavox's history."),
            flag("json", "Print the full job status as JSON instead of plain text."),
            option("format", "Output format: txt, srt, vtt, json, or md.")
                .withAllowedValues(formats)
                .withDefault("txt"),
        })
        .withValidation([](const ParsedValues& values) {
            // Rules are checked in order, and the first match throws. "--force" alone has no file,
            // so the second rule does not fire; the third does, with "Pass a file, a URL, or
            // --id.".
            const bool file = values.isGiven("file");
            const bool id = values.isGiven("id");
            if (file && id) throw ValidationError("Pass either a file/URL or --id, not both.");
            if (file && values.flag("force")) throw ValidationError("--force only applies to --id.");
            if (!file && !id) throw ValidationError("Pass a file, a URL, or --id.");
            // persist defaults to true, so only a typed --no-persist (the last of the pair) makes
            // this rule fire with --id.
            if (id && !values.flag("persist")) throw ValidationError("--no-persist can't be used with --id.");
        });
}

// limit is parsed as an integer and has no default, so it is absent unless typed.
Command history() {
    return Command("history")
        .withAbstract("List past transcriptions.")
        .withArguments({option("limit", "Only show the N most recent transcriptions.").integer(),
                        flag("json", "Print history as JSON."),
                        flag("untranscribed", "Only list recordings that are not transcribed yet.")});
}

// Words that name no subcommand go to show, e.g. "transcript abc" selects show with id "abc".
Command transcript() {
    return Command("transcript")
        .withAbstract("A transcript's text (subcommands: show, delete, rename).")
        .withSubcommands({
            Command("show")
                .withAbstract("Print a transcript's text.")
                .withArguments({positional("id", "Transcription id.")}),
            Command("delete")
                .withAbstract("Permanently delete a recording and its transcript. This cannot be undone.")
                .withArguments(
                    {positional("id", "Transcription id."), flag("yes", "Confirm the permanent deletion. Required.")}),
            Command("rename")
                .withAbstract("Rename a recording.")
                .withArguments({positional("id", "Transcription id."), positional("title", "New title."),
                                flag("json", "Print the updated recording as JSON.")}),
        })
        .withDefaultSubcommand("show");
}

// The option stored as summaryId is spelled --id on the command line, alongside the positional
// named id.
Command summary() {
    return Command("summary")
        .withAbstract("A transcript's AI summary (subcommands: show, delete).")
        .withSubcommands({
            Command("show")
                .withAbstract("Print a transcript's AI summary.")
                .withArguments({positional("id", "Transcription id."),
                                flag("list", "List every summary recorded for the transcription as a table."),
                                option("summaryId",
                                       "Print a specific summary by its uuid prefix (see --list for ids). Distinct "
                                       "from the transcription id argument above.")
                                    .withLongName("id")})
                .withValidation([](const ParsedValues& values) {
                    // Both checks use isGiven, so only a typed --list together with a typed --id
                    // is rejected.
                    if (values.isGiven("list") && values.isGiven("summaryId")) {
                        throw ValidationError("--list and --id are mutually exclusive.");
                    }
                }),
            Command("delete")
                .withAbstract("Delete a summary. A summary can be regenerated with `summarize`.")
                .withArguments({positional("id", "Summary id.")}),
        })
        .withDefaultSubcommand("show");
}

// --to must be typed, and its value is named "destination" instead of the option name.
Command send() {
    return Command("send")
        .withAbstract("Send a recording to a destination set up in Palavox \u2192 Settings \u2192 Integrations.")
        .withArguments(
            {positional("id", "Transcription id."),
             option("to", "Destination id, kind (e.g. s3), or name prefix (see `palavox destinations list`).")
                 .required()
                 .withValueName("destination"),
             flag("json", "Print the final job payload as JSON.")});
}

// scope falls back to "summarization" when not typed, and body and bodyFile have no defaults.
Command prompts() {
    return Command("prompts")
        .withAbstract("Saved prompts used by `summarize` (subcommands: list, add, edit, rm).")
        .withSubcommands({
            Command("add")
                .withAbstract("Add a prompt.")
                .withArguments(
                    {option("title", "Prompt title.").required(),
                     option("body", "Prompt body text. Exactly one of --body/--body-file is required."),
                     option("bodyFile", "Read the prompt body from this file instead of --body."),
                     option("scope", "Prompt scope: summarization or dictation.").withDefault("summarization"),
                     flag("json", "Print the created prompt as JSON.")})
                .withValidation([](const ParsedValues& values) {
                    // Equality catches both errors at once: "both given" and "neither given" each
                    // make the two isGiven results equal.
                    if (values.isGiven("body") == values.isGiven("bodyFile")) {
                        throw ValidationError("Pass exactly one of --body or --body-file.");
                    }
                }),
        });
}

Command replacements() {
    return Command("replacements")
        .withAbstract("Word replacement rules applied to new transcripts (subcommands: list, add, rm, case-sensitive).")
        .withSubcommands({
            Command(kebabCase("CaseSensitive"))
                .withAbstract("Enable or disable case-sensitive matching.")
                .withArguments({positional("value", "on or off.")}),
        });
}

// The output option can also be written as -o; format shares the same list and default as
// transcribe.
Command exportCommand() {
    return Command("export")
        .withAbstract("Export a transcript to txt, srt, vtt, json, or md.")
        .withArguments({positional("id", "Transcription id."),
                        option("format", "Export format: txt, srt, vtt, json, or md.")
                            .withAllowedValues(formats)
                            .withDefault("txt"),
                        option("output", "Write to this file instead of stdout.").withShortName('o')});
}

// A leaf with no arguments, so its invocation carries no values.
Command mcp() { return Command("mcp").withAbstract("Run Palavox as an MCP server, speaking JSON-RPC over stdio."); }

}  // namespace

// withRunStep() marks the root itself as a command that runs when no subcommand is named.
// commandsWithoutRunStep reports such a root as the empty path until a step function is supplied.
Command makeTool() {
    return Command("palavox")
        .withAbstract("Control Palavox from the terminal over its local Developer API.")
        .withVersion("1.39")
        .withSubcommands({status(), stt(), transcribe(), history(), transcript(), summary(), send(), prompts(),
                          replacements(), exportCommand(), mcp()})
        .withRunStep();
}

}  // namespace sample
