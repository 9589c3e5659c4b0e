// SPDX-License-Identifier: Apache-2.0
// The JSON description of the command tree.

#include "TestSupport.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// dump runs the parser on words through outcomeOf, expects exit code 0 and parses standard output
// as JSON. json::parse throws on anything that is not JSON, and that fails the calling test.
json dump(const std::vector<std::string>& words) {
    const auto outcome = parsertest::outcomeOf(words);
    EXPECT_EQ(outcome.exitCode, 0);
    return json::parse(outcome.standardOutput);
}

// findArgument returns the first entry of the command's "arguments" array whose valueName matches,
// or nullptr if there is none. The pointer points into command, so it must not outlive it. at()
// throws if the key "arguments" is absent.
const json* findArgument(const json& command, const std::string& valueName) {
    for (const auto& argument : command.at("arguments")) {
        if (argument.at("valueName") == valueName) return &argument;
    }
    return nullptr;
}

// Given alone, the flag describes the tree from the root. The root has no superCommands key, and
// subcommands keep the order they were declared in, which is why index 0 is "status" and index 5
// is "transcript".
TEST(ToolInfo, DescribesTheWholeTree) {
    const auto document = dump({"--experimental-dump-help"});
    EXPECT_EQ(document.at("serializationVersion"), 0);
    const auto& root = document.at("command");
    EXPECT_EQ(root.at("commandName"), "palavox");
    EXPECT_EQ(root.at("abstract"), "Control Palavox from the terminal over its local Developer API.");
    EXPECT_FALSE(root.contains("superCommands"));
    ASSERT_EQ(root.at("subcommands").size(), 14u);
    EXPECT_EQ(root.at("subcommands")[0].at("commandName"), "status");

    const auto& transcript = root.at("subcommands")[5];
    EXPECT_EQ(transcript.at("commandName"), "transcript");
    EXPECT_EQ(transcript.at("defaultSubcommand"), "show");
    // superCommands lists the ancestors from the root down, not the command itself.
    EXPECT_EQ(transcript.at("subcommands")[2].at("superCommands"), json::array({"palavox", "transcript"}));

    // Built-in flags are described with the declared ones.
    const auto* help = findArgument(root, "help");
    // findArgument returns nullptr when no argument matches; asserting it is non-null here stops
    // the test before the pointer is used.
    ASSERT_NE(help, nullptr);
    // The built-in help flag lists its short name before its long one.
    EXPECT_EQ(help->at("names"), json::parse(R"([{"kind":"short","name":"h"},{"kind":"long","name":"help"}])"));
    EXPECT_EQ(help->at("abstract"), "Show help information.");
    ASSERT_NE(findArgument(root, "version"), nullptr);
}

TEST(ToolInfo, DescribesArgumentsOfTheSelectedCommand) {
    // Placing the flag after a subcommand narrows the output to that command. Because it is a
    // leaf, it has no subcommands key.
    const auto command = dump({"transcribe", "--experimental-dump-help"}).at("command");
    EXPECT_EQ(command.at("commandName"), "transcribe");
    EXPECT_EQ(command.at("superCommands"), json::array({"palavox"}));
    EXPECT_FALSE(command.contains("subcommands"));

    const auto* file = findArgument(command, "file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->at("kind"), "positional");
    EXPECT_EQ(file->at("isOptional"), true);
    // Positionals are matched by position alone, so they carry no names key.
    EXPECT_FALSE(file->contains("names"));

    const auto* format = findArgument(command, "format");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->at("kind"), "option");
    EXPECT_EQ(format->at("defaultValue"), "txt");
    EXPECT_EQ(format->at("allValues"), json::array({"txt", "srt", "vtt", "json", "md"}));
    EXPECT_EQ(format->at("preferredName"), json::parse(R"({"kind":"long","name":"format"})"));

    const auto* persist = findArgument(command, "persist");
    ASSERT_NE(persist, nullptr);
    EXPECT_EQ(persist->at("kind"), "flag");
    // A flag with an inverted form lists both spellings, and defaultValue gives the spelling that
    // holds when neither is passed.
    EXPECT_EQ(persist->at("names"),
              json::parse(R"([{"kind":"long","name":"persist"},{"kind":"long","name":"no-persist"}])"));
    EXPECT_EQ(persist->at("defaultValue"), "--persist");
    EXPECT_EQ(persist->at("abstract"), "Save the transcription to Palavox's history.");
}

TEST(ToolInfo, NamesShortAndCustomLongNames) {
    const auto exportCommand = dump({"export", "--experimental-dump-help"}).at("command");
    const auto* output = findArgument(exportCommand, "output");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->at("names"), json::parse(R"([{"kind":"short","name":"o"},{"kind":"long","name":"output"}])"));

    const auto send = dump({"send", "--experimental-dump-help"}).at("command");
    const auto* to = findArgument(send, "destination");
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->at("isOptional"), false);
    // Here valueName is "destination" but the long name is "to", so these two fields must never be
    // assumed to be equal.
    EXPECT_EQ(to->at("preferredName"), json::parse(R"({"kind":"long","name":"to"})"));
}

}  // namespace
