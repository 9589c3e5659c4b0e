// SPDX-License-Identifier: Apache-2.0
#pragma once
// A desktop held in memory, a sleeper that only moves virtual time, and a log that collects the
// lines of one call; EngineFixture adds an editor (pid 42) whose window holds a focused text area.

#include "Accessibility/InMemoryAccessibility.h"
#include "Engine/LogSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace TextDropHelper::testing {

using namespace std::chrono_literals;
using Node = InMemoryAccessibility::Node;

class DesktopFixture : public ::testing::Test {
  protected:
    AXElement handle(Node node) const { return *ax.element(node).get_if<AXElement>(); }

    InMemoryAccessibility ax;
    std::vector<std::chrono::microseconds> waits;
    AXPlatform platform{ax, ax, [this](std::chrono::microseconds duration) {
                            waits.push_back(duration);
                            ax.advance(duration);
                        }};
    std::vector<std::string> lines;
    LogSink log = [this](const std::string& line) { lines.push_back(line); };
};

class EngineFixture : public DesktopFixture {
  protected:
    static constexpr std::int32_t editorPID = 42;

    EngineFixture() {
        editor = ax.addApplication(editorPID, "com.example.Editor");
        window = ax.addElement(editorPID, u"AXWindow", editor);
        field = ax.addElement(editorPID, u"AXTextArea", window);
        ax.setFocused(editor, field);
        ax.setFocused(ax.systemWide(), field);
    }

    Node editor{};
    Node window{};
    Node field{};
};

}  // namespace TextDropHelper::testing
