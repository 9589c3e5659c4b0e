// SPDX-License-Identifier: Apache-2.0
// The texts of the list commands: a box table for a terminal, tab-separated lines otherwise.
// Every listing checks for an empty list first; its message is then the whole text.

#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/TerminalText.h"
#include "PalavoxAPIClient/TextTable.h"

#include <optional>
#include <string>
#include <vector>

namespace PalavoxAPI {

namespace {

// A table with headers on a terminal, else one tab-separated line per record. Control
// characters in the cells, tabs included, are made visible before the table measures them, so it
// stays aligned.
std::string listing(bool tty, std::vector<std::string> headers, std::vector<TableRow> tableRows,
                    const std::vector<TableRow>& scriptRows) {
    if (!tty) return tabSeparated(scriptRows);
    for (auto& cells : tableRows)
        for (auto& cell : cells) cell = visibleCellControls(cell);
    return TextTable(std::move(headers)).render(tableRows);
}

// A listing whose second column is a date: in local time in the table, as sent in script lines.
std::string datedListing(bool tty, std::vector<std::string> headers, const std::vector<TableRow>& rows,
                         const TimeZone& timeZone) {
    std::vector<TableRow> tableRows = rows;
    for (auto& cells : tableRows) cells[1] = localDateText(cells[1], timeZone);
    return listing(tty, std::move(headers), std::move(tableRows), rows);
}

// "*" active, " " usable, "x" not usable.
std::string voiceModelMark(const VoiceModel& model) {
    if (model.isActive.value_or(false)) return "*";
    // A model that says nothing about where it runs is taken as usable.
    const bool unknownPlacement = !model.isDownloaded && !model.isCloud;
    if (model.isDownloaded.value_or(false) || model.isCloud.value_or(false) || unknownPlacement) return " ";
    return "x";
}

std::string voiceModelType(const VoiceModel& model) {
    if (model.isCloud.value_or(false)) return "cloud";
    if (!model.isDownloaded && !model.isCloud) return "-";
    return "on-device";
}

std::string intelligenceModelMark(const IntelligenceModel& model) {
    if (model.isActive.value_or(false)) return "*";
    if (model.isAvailable.value_or(true)) return " ";
    return "x";
}

std::string intelligenceModelType(const IntelligenceModel& model) {
    if (!model.isLocal) return "-";
    return *model.isLocal ? "local" : "cloud";
}

bool isUsableMark(const std::string& mark) { return mark != "x"; }

// One model as the model listings show it: its mark, the name it is chosen by, one more column,
// its type and its provider.
struct ModelLine {
    std::string mark;
    std::string key;
    std::string detail;
    std::string type;
    std::string provider;
};

// The listing of the models whose mark says they are usable (all of them with showAll); nothing
// when none is left.
std::optional<std::string> modelListing(const std::vector<ModelLine>& models, bool showAll, bool tty,
                                        std::vector<std::string> headers) {
    std::vector<TableRow> tableRows;
    std::vector<TableRow> scriptRows;
    for (const auto& model : models) {
        if (!showAll && !isUsableMark(model.mark)) continue;
        tableRows.push_back({model.mark, model.key, model.detail, model.type, model.provider});
        scriptRows.push_back({model.mark + " " + model.key, model.detail, model.type, "(" + model.provider + ")"});
    }
    if (tableRows.empty()) return std::nullopt;
    return listing(tty, std::move(headers), tableRows, scriptRows);
}

}  // namespace

std::string CommandRunner::modelsText(const std::vector<VoiceModel>& models, bool showAll, bool tty) {
    if (models.empty()) return "No voice models installed.";
    std::vector<ModelLine> lines;
    for (const auto& model : models) {
        lines.push_back({voiceModelMark(model), model.id, model.name, voiceModelType(model), model.provider});
    }
    return modelListing(lines, showAll, tty, {" ", "ID", "NAME", "TYPE", "PROVIDER"})
        .value_or("No available voice models. Use --all to see models that aren't downloaded.");
}

std::string CommandRunner::llmText(const std::vector<IntelligenceModel>& models, bool showAll, bool tty) {
    if (models.empty()) return "No LLM configurations found.";
    std::vector<ModelLine> lines;
    for (const auto& model : models) {
        lines.push_back({intelligenceModelMark(model), model.name, model.modelId.value_or("-"),
                         intelligenceModelType(model), model.provider});
    }
    return modelListing(lines, showAll, tty, {" ", "NAME", "MODEL", "TYPE", "PROVIDER"})
        .value_or("No available LLM configurations. Use --all to see configurations that aren't ready to use.");
}

std::string CommandRunner::destinationsListText(const std::vector<Destination>& destinations) const {
    if (destinations.empty()) return "No destinations found.";
    std::vector<TableRow> rows;
    for (const auto& destination : destinations) {
        rows.push_back({destination.id, destination.kind, destination.name, destination.detail.value_or("-")});
    }
    return listing(isTTY(), {"ID", "KIND", "NAME", "DETAIL"}, rows, rows);
}

std::string CommandRunner::promptsListText(const std::vector<Prompt>& prompts, bool tty) {
    if (prompts.empty()) return "No prompts found.";
    std::vector<TableRow> tableRows;
    std::vector<TableRow> scriptRows;
    for (const auto& prompt : prompts) {
        tableRows.push_back({prompt.id, prompt.scope, prompt.isBuiltIn ? "yes" : "no", prompt.title});
        scriptRows.push_back({prompt.id, prompt.scope, prompt.isBuiltIn ? "true" : "false", prompt.title});
    }
    return listing(tty, {"ID", "SCOPE", "BUILT-IN", "TITLE"}, tableRows, scriptRows);
}

std::string CommandRunner::replacementsListText(const ReplacementList& list, bool tty) {
    std::string text = std::string("case-sensitive: ") + (list.caseSensitive ? "on" : "off");
    if (list.items.empty()) return text + "\nNo replacements found.";
    std::vector<TableRow> rows;
    for (const auto& rule : list.items) rows.push_back({rule.id, rule.original, rule.replacement});
    return text + "\n" + listing(tty, {"ID", "ORIGINAL", "REPLACEMENT"}, rows, rows);
}

std::string CommandRunner::historyText(const std::vector<TranscriptionSummaryRow>& rows, bool tty,
                                       const TimeZone& timeZone) {
    if (rows.empty()) return "No transcriptions found.";
    std::vector<TableRow> lines;
    for (const auto& row : rows) lines.push_back({row.id, row.date, durationText(row.duration), row.name});
    return datedListing(tty, {"ID", "DATE", "DURATION", "NAME"}, lines, timeZone);
}

std::string CommandRunner::summaryListText(const std::vector<SummaryEntry>& entries, bool tty,
                                           const TimeZone& timeZone) {
    if (entries.empty()) return "No summaries found.";
    std::vector<TableRow> lines;
    for (const auto& entry : entries) lines.push_back({entry.id, entry.createdAt, entry.promptTitle.value_or("-")});
    return datedListing(tty, {"SUMMARY-ID", "CREATED", "PROMPT"}, lines, timeZone);
}

}  // namespace PalavoxAPI
