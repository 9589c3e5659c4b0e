// SPDX-License-Identifier: Apache-2.0
#pragma once
// An accessibility service that serves a tree of elements held in memory: roles, values,
// selections, parents, windows, error codes to answer with, and text elements that show a write
// only after some time. Time here is virtual and moves only through advance(), so a test can hand
// the engine a sleeper that advances it.

#include "Accessibility/Accessibility.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TextDropHelper {

class InMemoryAccessibility final : public Accessibility, public RunningApplications {
  public:
    using Node = std::size_t;

    struct TextBehaviour {
        std::chrono::microseconds delay{0};  // how long after a write the element shows it
        bool showsWrites = true;             // false: accepts a write and never changes
        bool reportsCount = true;            // offers "AXNumberOfCharacters"
        bool reportsRange = true;            // offers "AXSelectedTextRange"
        bool answersStringForRange = true;   // answers "AXStringForRange"
    };

    struct Call {
        std::string operation;
        std::optional<Node> node;
        std::string attribute;
    };

    InMemoryAccessibility();

    // --- Building the tree -------------------------------------------------------------------
    Node systemWide() const { return 0; }
    // The application element of a process, which is also listed as a running application.
    Node addApplication(std::int32_t pid, std::optional<std::string> bundleIdentifier);
    void addRunningApplication(std::int32_t pid, std::optional<std::string> bundleIdentifier);
    // A new element of the process; with a parent it gets "AXParent" and joins the parent's "AXChildren".
    Node addElement(std::int32_t pid, std::u16string role = {}, std::optional<Node> parent = std::nullopt);

    void setAttribute(Node node, const std::string& attribute, AXValue value);
    void setAttributeError(Node node, const std::string& attribute, AXError error);
    void setAttributeWithoutValue(Node node, const std::string& attribute);
    void removeAttribute(Node node, const std::string& attribute);
    void setFocused(Node owner, Node focused) { setAttribute(owner, "AXFocusedUIElement", element(focused)); }

    void setSettable(Node node, const std::string& attribute, bool settable);
    void setSettableError(Node node, const std::string& attribute, AXError error);
    void setWriteError(Node node, const std::string& attribute, AXError error);
    void setProcessIDError(Node node, AXError error);
    void setTrusted(bool trusted);
    void setRangeValueCreationFails(bool fails);

    // Makes the element a text element whose "AXValue", count and selection follow writes of
    // "AXSelectedText" (which is settable).
    void makeTextElement(Node node, std::u16string value, AXRange selection, TextBehaviour behaviour);
    void makeTextElement(Node node, std::u16string value, AXRange selection) {
        makeTextElement(node, std::move(value), selection, TextBehaviour{});
    }
    std::u16string textValue(Node node) const;

    // A fresh handle for the element on every call, as the system gives out.
    AXValue element(Node node) const;
    AXValue elements(const std::vector<Node>& nodes) const;

    // --- Time --------------------------------------------------------------------------------
    void advance(std::chrono::microseconds duration);
    // Runs a change to the tree once virtual time reaches `after` from now.
    void schedule(std::chrono::microseconds after, std::function<void(InMemoryAccessibility&)> change);

    // --- What the code under test did --------------------------------------------------------
    std::vector<Call> calls() const;
    std::size_t countCalls(const std::string& operation, std::optional<Node> node = std::nullopt,
                           const std::string& attribute = {}) const;
    std::optional<float> messagingTimeout(Node node) const;
    std::vector<AXValue> writes(Node node, const std::string& attribute) const;

    // --- Accessibility -----------------------------------------------------------------------
    bool isProcessTrusted() override;
    AXElement createApplication(std::int32_t pid) override;
    AXElement createSystemWide() override;
    AXError copyAttributeValue(const AXElement& element, std::string_view attribute,
                               std::optional<AXValue>& value) override;
    AXError isAttributeSettable(const AXElement& element, std::string_view attribute, bool& settable) override;
    AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) override;
    AXError copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                            const AXValue& parameter, std::optional<AXValue>& value) override;
    std::optional<AXValue> createRangeValue(AXRange range) override;
    AXError getProcessID(const AXElement& element, std::int32_t& pid) override;
    AXError setMessagingTimeout(const AXElement& element, float seconds) override;
    bool isEqual(const AXElement& a, const AXElement& b) override;

    // --- RunningApplications -----------------------------------------------------------------
    std::optional<std::string> bundleIdentifier(std::int32_t pid) override;

  private:
    struct TextModel {
        std::u16string value;
        AXRange selection;
        TextBehaviour behaviour;
    };
    struct Attribute {
        std::optional<AXValue> value;
        AXError error = AXErrorCode::success;
    };
    struct Element {
        std::int32_t pid = 0;
        AXError pidError = AXErrorCode::success;
        std::map<std::string, Attribute, std::less<>> attributes;
        std::map<std::string, bool, std::less<>> settable;
        std::map<std::string, AXError, std::less<>> settableErrors;
        std::map<std::string, AXError, std::less<>> writeErrors;
        std::map<std::string, std::vector<AXValue>, std::less<>> writes;
        std::optional<float> messagingTimeout;
        std::optional<TextModel> text;
    };
    struct Pending {
        std::chrono::microseconds due;
        std::size_t order;
        std::function<void(InMemoryAccessibility&)> change;
    };

    // Node of a handle of ours; none for foreign handles, unknownApplication for a process without an element.
    std::optional<Node> resolve(const AXElement& element) const;
    void record(const char* operation, std::optional<Node> node, std::string_view attribute);
    // Records a call on an element of an application and sets `node` to that element's node; the
    // error the call answers with instead (success when it can go on): a foreign handle is an
    // illegal argument, an application without an element cannot complete.
    AXError elementCall(const char* operation, const AXElement& element, std::string_view attribute, Node& node);
    void publishText(Node node);
    void applyWrite(Node node, const std::u16string& inserted);

    static constexpr Node unknownApplication = static_cast<Node>(-1);

    mutable std::recursive_mutex mutex_;
    std::vector<Element> elements_;
    std::map<std::int32_t, Node> applicationElements_;
    std::map<std::int32_t, std::optional<std::string>> runningApplications_;
    std::vector<Pending> pending_;
    std::size_t scheduled_ = 0;
    std::chrono::microseconds now_{0};
    bool trusted_ = true;
    bool rangeValueCreationFails_ = false;
    std::vector<Call> calls_;
};

}  // namespace TextDropHelper
