// The texts of the list commands: a box table for a terminal, tab-separated lines otherwise.
// Every listing checks for an empty list first; its message is then the whole text.

#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/TerminalText.h"
#include "PalavoxAPIClient/TextTable.h"

#include <string>
#include <vector>

namespace PalavoxAPI {

namespace {

// A table with headers on a terminal, else one tab-separated line per record. Control
// characters in the cells are made visible before the table measures them, so it stays aligned.
std::string listing(bool tty, std::vector<std::string> headers, std::vector<TableRow> tableRows,
                    const std::vector<TableRow>& scriptRows) {
    if (!tty) return tabSeparated(scriptRows);
    for (auto& cells : tableRows)
        for (auto& cell : cells) cell = visibleControls(cell);
    return TextTable(std::move(headers)).render(tableRows);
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

}  // namespace

std::string CommandRunner::modelsText(const std::vector<VoiceModel>& models, bool showAll, bool tty) {
    if (models.empty()) return "No voice models installed.";
    std::vector<TableRow> tableRows;
    std::vector<TableRow> scriptRows;
    for (const auto& model : models) {
        const std::string mark = voiceModelMark(model);
        if (!showAll && !isUsableMark(mark)) continue;
        const std::string type = voiceModelType(model);
        tableRows.push_back({mark, model.id, model.name, type, model.provider});
        scriptRows.push_back({mark + " " + model.id, model.name, type, "(" + model.provider + ")"});
    }
    if (tableRows.empty()) return "No available voice models. Use --all to see models that aren't downloaded.";
    return listing(tty, {" ", "ID", "NAME", "TYPE", "PROVIDER"}, tableRows, scriptRows);
}

std::string CommandRunner::llmText(const std::vector<IntelligenceModel>& models, bool showAll, bool tty) {
    if (models.empty()) return "No LLM configurations found.";
    std::vector<TableRow> tableRows;
    std::vector<TableRow> scriptRows;
    for (const auto& model : models) {
        const std::string mark = intelligenceModelMark(model);
        if (!showAll && !isUsableMark(mark)) continue;
        const std::string modelId = model.modelId.value_or("-");
        const std::string type = intelligenceModelType(model);
        tableRows.push_back({mark, model.name, modelId, type, model.provider});
        scriptRows.push_back({mark + " " + model.name, modelId, type, "(" + model.provider + ")"});
    }
    if (tableRows.empty()) {
        return "No available LLM configurations. Use --all to see configurations that aren't ready to use.";
    }
    return listing(tty, {" ", "NAME", "MODEL", "TYPE", "PROVIDER"}, tableRows, scriptRows);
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
    std::vector<TableRow> tableRows;
    std::vector<TableRow> scriptRows;
    for (const auto& row : rows) {
        const std::string duration = durationText(row.duration);
        tableRows.push_back({row.id, localDateText(row.date, timeZone), duration, row.name});
        scriptRows.push_back({row.id, row.date, duration, row.name});
    }
    return listing(tty, {"ID", "DATE", "DURATION", "NAME"}, tableRows, scriptRows);
}

std::string CommandRunner::summaryListText(const std::vector<SummaryEntry>& entries, bool tty,
                                           const TimeZone& timeZone) {
    if (entries.empty()) return "No summaries found.";
    std::vector<TableRow> tableRows;
    std::vector<TableRow> scriptRows;
    for (const auto& entry : entries) {
        const std::string prompt = entry.promptTitle.value_or("-");
        tableRows.push_back({entry.id, localDateText(entry.createdAt, timeZone), prompt});
        scriptRows.push_back({entry.id, entry.createdAt, prompt});
    }
    return listing(tty, {"SUMMARY-ID", "CREATED", "PROMPT"}, tableRows, scriptRows);
}

}  // namespace PalavoxAPI
