// SPDX-License-Identifier: Apache-2.0
#include "Accessibility/InMemoryAccessibility.h"

#include <algorithm>

namespace TextDropHelper {

namespace {

// Handle for one node; owner ties it to the tree that made it, so resolve() can refuse handles
// from another tree.
struct MemoryElement final : AXElementHandle {
    MemoryElement(const InMemoryAccessibility* memory, std::size_t index) : owner(memory), node(index) {}
    const InMemoryAccessibility* owner;
    std::size_t node;
};

}  // namespace

// Slot 0 is kept for the system-wide element, which systemWide() reports as node 0, so added
// elements start at 1.
InMemoryAccessibility::InMemoryAccessibility() { elements_.emplace_back(); }

// Takes the lock and then calls addElement, which locks again; the mutex is recursive, so this
// nesting is allowed. Adding the same pid twice maps the pid to the newer node and leaves the
// older element in the tree.
InMemoryAccessibility::Node InMemoryAccessibility::addApplication(std::int32_t pid,
                                                                  std::optional<std::string> bundleIdentifier) {
    std::lock_guard lock(mutex_);
    Node node = addElement(pid, u"AXApplication");
    applicationElements_[pid] = node;
    runningApplications_[pid] = std::move(bundleIdentifier);
    return node;
}

// Lists a process as running without an application element, so createApplication for its pid
// gives the unknown-application handle.
void InMemoryAccessibility::addRunningApplication(std::int32_t pid, std::optional<std::string> bundleIdentifier) {
    std::lock_guard lock(mutex_);
    runningApplications_[pid] = std::move(bundleIdentifier);
}

InMemoryAccessibility::Node InMemoryAccessibility::addElement(std::int32_t pid, std::u16string role,
                                                              std::optional<Node> parent) {
    std::lock_guard lock(mutex_);
    // Node ids are vector indices, and elements are never removed, so a node id stays usable.
    Node node = elements_.size();
    elements_.emplace_back();
    elements_[node].pid = pid;
    // An empty role leaves AXRole absent, so reading it answers noValue.
    if (!role.empty()) elements_[node].attributes["AXRole"].value = AXValue(std::move(role));
    if (parent) {
        // The parent link is its own fresh handle, separate from the one the child gets in the
        // parent's AXChildren.
        elements_[node].attributes["AXParent"].value = element(*parent);
        auto& children = elements_[*parent].attributes["AXChildren"];
        // A missing or non-array AXChildren is replaced by an empty array, discarding whatever
        // value was there.
        if (!children.value || !children.value->get_if<AXValue::Array>()) children.value = AXValue(AXValue::Array{});
        // The array is copied, extended and stored back, so children stay listed in the order they
        // were added.
        auto items = *children.value->get_if<AXValue::Array>();
        items.push_back(element(node));
        children.value = AXValue(std::move(items));
    }
    return node;
}

void InMemoryAccessibility::setAttribute(Node node, const std::string& attribute, AXValue value) {
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for an unknown node; this replaces any error or empty-value
    // state set before for the attribute.
    elements_.at(node).attributes[attribute] = Attribute{std::move(value), AXErrorCode::success};
}

void InMemoryAccessibility::setAttributeError(Node node, const std::string& attribute, AXError error) {
    std::lock_guard lock(mutex_);
    // Reads of the attribute then answer this error and give no value.
    elements_.at(node).attributes[attribute] = Attribute{std::nullopt, error};
}

void InMemoryAccessibility::setAttributeWithoutValue(Node node, const std::string& attribute) {
    std::lock_guard lock(mutex_);
    // Reads then succeed with an empty value, which the attribute readers treat as absent.
    elements_.at(node).attributes[attribute] = Attribute{std::nullopt, AXErrorCode::success};
}

void InMemoryAccessibility::removeAttribute(Node node, const std::string& attribute) {
    std::lock_guard lock(mutex_);
    elements_.at(node).attributes.erase(attribute);
}

void InMemoryAccessibility::setSettable(Node node, const std::string& attribute, bool settable) {
    std::lock_guard lock(mutex_);
    // isAttributeSettable consults this only when no settable error is set for the attribute;
    // unlisted attributes report not settable.
    elements_.at(node).settable[attribute] = settable;
}

void InMemoryAccessibility::setSettableError(Node node, const std::string& attribute, AXError error) {
    std::lock_guard lock(mutex_);
    elements_.at(node).settableErrors[attribute] = error;
}

void InMemoryAccessibility::setWriteError(Node node, const std::string& attribute, AXError error) {
    std::lock_guard lock(mutex_);
    // A write of this attribute then answers the error and is not logged in writes().
    elements_.at(node).writeErrors[attribute] = error;
}

void InMemoryAccessibility::setProcessIDError(Node node, AXError error) {
    std::lock_guard lock(mutex_);
    elements_.at(node).pidError = error;
}

void InMemoryAccessibility::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void InMemoryAccessibility::setRangeValueCreationFails(bool fails) {
    std::lock_guard lock(mutex_);
    rangeValueCreationFails_ = fails;
}

// Marks AXSelectedText settable and publishes value, count and range at once, overwriting anything
// set on those attributes before.
void InMemoryAccessibility::makeTextElement(Node node, std::u16string value, AXRange selection,
                                            TextBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    elements_.at(node).text = TextModel{std::move(value), selection, behaviour};
    elements_.at(node).settable["AXSelectedText"] = true;
    publishText(node);
}

std::u16string InMemoryAccessibility::textValue(Node node) const {
    std::lock_guard lock(mutex_);
    const auto& text = elements_.at(node).text;
    // A node that is not a text element gives an empty string, the same as an empty text element.
    return text ? text->value : std::u16string{};
}

// Runs with the mutex already held. Mirrors the text model into plain attributes so that
// copyAttributeValue needs no text case; attributes the behaviour does not report are erased, so
// reading them answers noValue.
void InMemoryAccessibility::publishText(Node node) {
    auto& element = elements_.at(node);
    const auto& text = *element.text;
    element.attributes["AXValue"] = Attribute{AXValue(text.value), AXErrorCode::success};
    if (text.behaviour.reportsCount)
        element.attributes["AXNumberOfCharacters"] =
            Attribute{AXValue::integer(static_cast<std::int64_t>(text.value.size())), AXErrorCode::success};
    else
        element.attributes.erase("AXNumberOfCharacters");
    if (text.behaviour.reportsRange)
        element.attributes["AXSelectedTextRange"] = Attribute{AXValue(text.selection), AXErrorCode::success};
    else
        element.attributes.erase("AXSelectedTextRange");
}

// Replaces the selected span with the inserted text after clamping the selection into the value.
// Example: value "hello", selection {3, 10} gives start 3 and end 3 + clamp(10, 0, 2) = 5;
// inserting "p!" leaves "help!" with a caret at {5, 0}.
void InMemoryAccessibility::applyWrite(Node node, const std::u16string& inserted) {
    auto& text = *elements_.at(node).text;
    const auto size = static_cast<std::int64_t>(text.value.size());
    // A negative location clamps to 0 and one past the end clamps to the size, so the substr calls
    // below stay in range.
    const std::int64_t start = std::clamp<std::int64_t>(text.selection.location, 0, size);
    const std::int64_t end = start + std::clamp<std::int64_t>(text.selection.length, 0, size - start);
    text.value = text.value.substr(0, static_cast<std::size_t>(start)) + inserted +
                 text.value.substr(static_cast<std::size_t>(end));
    // Collapses the selection to a caret just after the inserted text.
    text.selection = AXRange{start + static_cast<std::int64_t>(inserted.size()), 0};
    publishText(node);
}

// Takes no lock and does not check that the node exists; a handle to a node that is not there
// fails only when a call reaches elements_.at().
AXValue InMemoryAccessibility::element(Node node) const {
    return AXValue(AXElement(std::make_shared<MemoryElement>(this, node)));
}

AXValue InMemoryAccessibility::elements(const std::vector<Node>& nodes) const {
    AXValue::Array items;
    for (Node node : nodes) items.push_back(element(node));
    return AXValue(std::move(items));
}

// Runs due changes one at a time, earliest first and in scheduling order on a tie. A change may
// schedule more, and those also run in this call if already due. Example: at time 0 with changes
// due at 5 and 3, advance(4) runs only the one due at 3.
void InMemoryAccessibility::advance(std::chrono::microseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    for (;;) {
        // The scan is repeated on each pass because the previous change may have added to
        // pending_.
        auto due = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (due == pending_.end() || due->due > now_) break;
        // Moved out and erased before it runs, since the change may push to pending_ and leave
        // `due` dangling.
        auto change = std::move(due->change);
        pending_.erase(due);
        change(*this);
    }
}

void InMemoryAccessibility::schedule(std::chrono::microseconds after,
                                     std::function<void(InMemoryAccessibility&)> change) {
    std::lock_guard lock(mutex_);
    // scheduled_ numbers each change for tie-breaking and is shared with the delayed writes queued
    // by setAttributeValue.
    pending_.push_back(Pending{now_ + after, scheduled_++, std::move(change)});
}

std::vector<InMemoryAccessibility::Call> InMemoryAccessibility::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t InMemoryAccessibility::countCalls(const std::string& operation, std::optional<Node> node,
                                              const std::string& attribute) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& call) {
        // An absent node or an empty attribute matches anything; once a node is given, calls
        // recorded without a node never match.
        return call.operation == operation && (!node || call.node == node) &&
               (attribute.empty() || call.attribute == attribute);
    }));
}

std::optional<float> InMemoryAccessibility::messagingTimeout(Node node) const {
    std::lock_guard lock(mutex_);
    return elements_.at(node).messagingTimeout;
}

std::vector<AXValue> InMemoryAccessibility::writes(Node node, const std::string& attribute) const {
    std::lock_guard lock(mutex_);
    const auto& writes = elements_.at(node).writes;
    auto found = writes.find(attribute);
    // Returns a copy, empty when the attribute was never written successfully.
    return found == writes.end() ? std::vector<AXValue>{} : found->second;
}

std::optional<InMemoryAccessibility::Node> InMemoryAccessibility::resolve(const AXElement& element) const {
    // dynamic_cast gives null for a null handle or a handle of another implementation; the owner
    // check refuses handles from another tree.
    const auto* mine = dynamic_cast<const MemoryElement*>(element.get());
    if (!mine || mine->owner != this) return std::nullopt;
    return mine->node;
}

AXError InMemoryAccessibility::elementCall(const char* operation, const AXElement& element, std::string_view attribute,
                                           Node& node) {
    const auto resolved = resolve(element);
    record(operation, resolved, attribute);
    if (!resolved) return AXErrorCode::illegalArgument;
    // Handles from createApplication for an unregistered pid carry this sentinel; the call has
    // already been recorded before it is refused.
    if (*resolved == unknownApplication) return AXErrorCode::cannotComplete;
    node = *resolved;
    return AXErrorCode::success;
}

void InMemoryAccessibility::record(const char* operation, std::optional<Node> node, std::string_view attribute) {
    // Refused calls are recorded too, so countCalls counts attempts, not successes.
    calls_.push_back(Call{operation, node, std::string(attribute)});
}

bool InMemoryAccessibility::isProcessTrusted() {
    std::lock_guard lock(mutex_);
    record("isProcessTrusted", std::nullopt, {});
    return trusted_;
}

AXElement InMemoryAccessibility::createApplication(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    auto found = applicationElements_.find(pid);
    // An unknown pid still gets a handle on the sentinel node; calls through it answer
    // cannotComplete, except setMessagingTimeout.
    Node node = found == applicationElements_.end() ? unknownApplication : found->second;
    record("createApplication", node, {});
    return std::make_shared<MemoryElement>(this, node);
}

AXElement InMemoryAccessibility::createSystemWide() {
    std::lock_guard lock(mutex_);
    record("createSystemWide", systemWide(), {});
    return std::make_shared<MemoryElement>(this, systemWide());
}

AXError InMemoryAccessibility::copyAttributeValue(const AXElement& element, std::string_view attribute,
                                                  std::optional<AXValue>& value) {
    std::lock_guard lock(mutex_);
    // Cleared first so that every failure path leaves the output empty.
    value.reset();
    Node node = 0;
    const AXError refused = elementCall("copyAttributeValue", element, attribute, node);
    if (refused != AXErrorCode::success) return refused;
    const auto& attributes = elements_.at(node).attributes;
    auto found = attributes.find(attribute);
    // A missing attribute answers noValue, whereas one set without a value answers success with an
    // empty value.
    if (found == attributes.end()) return AXErrorCode::noValue;
    if (found->second.error != AXErrorCode::success) return found->second.error;
    value = found->second.value;
    return AXErrorCode::success;
}

AXError InMemoryAccessibility::isAttributeSettable(const AXElement& element, std::string_view attribute,
                                                   bool& settable) {
    std::lock_guard lock(mutex_);
    // Stays false on every failure path.
    settable = false;
    Node node = 0;
    const AXError refused = elementCall("isAttributeSettable", element, attribute, node);
    if (refused != AXErrorCode::success) return refused;
    const auto& target = elements_.at(node);
    if (auto error = target.settableErrors.find(attribute); error != target.settableErrors.end()) {
        return error->second;
    }
    if (auto found = target.settable.find(attribute); found != target.settable.end()) settable = found->second;
    return AXErrorCode::success;
}

AXError InMemoryAccessibility::setAttributeValue(const AXElement& element, std::string_view attribute,
                                                 const AXValue& value) {
    std::lock_guard lock(mutex_);
    Node node = 0;
    const AXError refused = elementCall("setAttributeValue", element, attribute, node);
    if (refused != AXErrorCode::success) return refused;
    auto& target = elements_.at(node);
    if (auto error = target.writeErrors.find(attribute); error != target.writeErrors.end()) return error->second;
    // The write is logged before it has any effect, including writes that a text element then
    // ignores.
    target.writes[std::string(attribute)].push_back(value);

    const auto* inserted = value.get_if<std::u16string>();
    // Only a text write of AXSelectedText to a text element goes through the text model; every
    // other write just replaces the stored attribute and clears any error set on it.
    if (attribute == "AXSelectedText" && target.text && inserted) {
        const auto& behaviour = target.text->behaviour;
        // With showsWrites off, the write is accepted and logged, but the text never changes.
        if (!behaviour.showsWrites) return AXErrorCode::success;
        if (behaviour.delay.count() == 0) {
            applyWrite(node, *inserted);
        } else {
            // The node and a copy of the text are captured by value because the change runs later,
            // from advance().
            Node written = node;
            std::u16string text = *inserted;
            pending_.push_back(Pending{now_ + behaviour.delay, scheduled_++,
                                       [written, text](InMemoryAccessibility& ax) { ax.applyWrite(written, text); }});
        }
        return AXErrorCode::success;
    }
    target.attributes[std::string(attribute)] = Attribute{value, AXErrorCode::success};
    return AXErrorCode::success;
}

AXError InMemoryAccessibility::copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                                               const AXValue& parameter,
                                                               std::optional<AXValue>& value) {
    std::lock_guard lock(mutex_);
    value.reset();
    Node node = 0;
    const AXError refused = elementCall("copyParameterizedAttributeValue", element, attribute, node);
    if (refused != AXErrorCode::success) return refused;
    const auto& text = elements_.at(node).text;
    // Only AXStringForRange on a text element that answers it is served; anything else answers
    // parameterizedAttributeUnsupported.
    if (attribute != "AXStringForRange" || !text || !text->behaviour.answersStringForRange) {
        return AXErrorCode::parameterizedAttributeUnsupported;
    }
    const auto* range = parameter.get_if<AXRange>();
    const auto size = static_cast<std::int64_t>(text->value.size());
    // The range must lie inside the value; comparing length with size - location avoids adding
    // location and length. Example: with size 5, {3, 2} is served and {3, 3} is refused.
    if (!range || range->location < 0 || range->length < 0 || range->location > size ||
        range->length > size - range->location) {
        return AXErrorCode::illegalArgument;
    }
    value =
        AXValue(text->value.substr(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length)));
    return AXErrorCode::success;
}

std::optional<AXValue> InMemoryAccessibility::createRangeValue(AXRange range) {
    std::lock_guard lock(mutex_);
    record("createRangeValue", std::nullopt, {});
    // Lets a test check how callers handle a range that could not be wrapped.
    if (rangeValueCreationFails_) return std::nullopt;
    return AXValue(range);
}

AXError InMemoryAccessibility::getProcessID(const AXElement& element, std::int32_t& pid) {
    std::lock_guard lock(mutex_);
    // Set to 0 so that every failure path leaves a defined pid.
    pid = 0;
    Node node = 0;
    const AXError refused = elementCall("getProcessID", element, {}, node);
    if (refused != AXErrorCode::success) return refused;
    const auto& target = elements_.at(node);
    if (target.pidError != AXErrorCode::success) return target.pidError;
    pid = target.pid;
    return AXErrorCode::success;
}

AXError InMemoryAccessibility::setMessagingTimeout(const AXElement& element, float seconds) {
    std::lock_guard lock(mutex_);
    // Bypasses elementCall: for an unknown application it answers success and stores nothing,
    // where the other element calls answer cannotComplete.
    auto node = resolve(element);
    record("setMessagingTimeout", node, {});
    if (!node) return AXErrorCode::illegalArgument;
    if (*node == unknownApplication) return AXErrorCode::success;
    elements_.at(*node).messagingTimeout = seconds;
    return AXErrorCode::success;
}

bool InMemoryAccessibility::isEqual(const AXElement& a, const AXElement& b) {
    std::lock_guard lock(mutex_);
    record("isEqual", std::nullopt, {});
    auto left = resolve(a);
    auto right = resolve(b);
    // If either handle is not one of ours, the shared pointers are compared, so such handles are
    // equal only when they are the same object.
    if (!left || !right) return a == b;
    return *left == *right;
}

std::optional<std::string> InMemoryAccessibility::bundleIdentifier(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    record("bundleIdentifier", std::nullopt, {});
    auto found = runningApplications_.find(pid);
    // An unlisted pid gives nothing; a listed one gives its stored identifier, which may itself be
    // empty.
    if (found == runningApplications_.end()) return std::nullopt;
    return found->second;
}

}  // namespace TextDropHelper
