// SPDX-License-Identifier: Apache-2.0
#pragma once
// A scripted APIClientProtocol. Each operation has a script under `on`: a queue of replies and
// errors consumed one per call, an optional reply for every call after the queue runs dry, and the
// arguments of every call. Free of test frameworks, so that fuzz targets can answer with it too;
// tests use FakeAPIClient (FakeAPIClient.h), which also fails the test on an unscripted call.
//
//   testsupport::FakeAPIClient fake;
//   fake.on.status.thenThrow(ClientError::appNotReady(), 2).thenReturn(testsupport::makeStatus());
//   fake.on.jobStatus.thenDo([](const std::string& id) { return runningJob(id); });
//   fake.on.deletePrompt.alwaysSucceed();
//   ...
//   EXPECT_EQ(fake.on.status.callCount(), 3u);
//   auto [url, model, persist] = fake.on.startTranscriptionURL.calls.at(0);
//
// A call with nothing scripted throws UnscriptedCall.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/SocketLocation.h"

#include <asio/awaitable.hpp>
#include <unistd.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace testsupport {

// Thrown by an operation that was called without a scripted reply.
struct UnscriptedCall : std::logic_error {
    using std::logic_error::logic_error;
};

// The script of one operation returning R and taking Args.
template <typename R, typename... Args>
class Script {
  public:
    using Handler = std::function<R(const Args&...)>;

    explicit Script(std::string name) : name_(std::move(name)) {}

    // Queue `value` for the next `times` calls.
    template <typename V = R>
    requires(!std::is_void_v<V>) Script& thenReturn(V value, std::size_t times = 1) {
        return thenDo([value = std::move(value)](const Args&...) { return value; }, times);
    }
    // Queue a successful call of an operation without a result.
    template <typename V = R>
    requires std::is_void_v<V> Script& thenSucceed(std::size_t times = 1) {
        return thenDo([](const Args&...) {}, times);
    }
    // Queue `error` to be thrown by the next `times` calls.
    template <typename E>
    Script& thenThrow(E error, std::size_t times = 1) {
        auto thrown = std::make_exception_ptr(std::move(error));
        return thenDo([thrown](const Args&...) -> R { std::rethrow_exception(thrown); }, times);
    }
    // Queue a handler that sees the arguments and returns or throws.
    Script& thenDo(Handler handler, std::size_t times = 1) {
        for (std::size_t i = 0; i < times; ++i) queue_.push_back(handler);
        return *this;
    }

    // What every call gets once the queue is empty.
    template <typename V = R>
    requires(!std::is_void_v<V>) Script& alwaysReturn(V value) {
        return alwaysDo([value = std::move(value)](const Args&...) { return value; });
    }
    template <typename V = R>
    requires std::is_void_v<V> Script& alwaysSucceed() {
        return alwaysDo([](const Args&...) {});
    }
    template <typename E>
    Script& alwaysThrow(E error) {
        auto thrown = std::make_exception_ptr(std::move(error));
        return alwaysDo([thrown](const Args&...) -> R { std::rethrow_exception(thrown); });
    }
    Script& alwaysDo(Handler handler) {
        fallback_ = std::move(handler);
        return *this;
    }

    // Arguments of every call so far, in call order.
    std::vector<std::tuple<Args...>> calls;
    std::size_t callCount() const noexcept { return calls.size(); }
    // Scripted replies not yet consumed.
    std::size_t pending() const noexcept { return queue_.size(); }

    // `unscripted` hears of a call with nothing scripted, which then throws UnscriptedCall.
    R invoke(const std::function<void(const std::string&)>& unscripted, Args... args) {
        calls.emplace_back(args...);
        Handler handler;
        if (!queue_.empty()) {
            handler = std::move(queue_.front());
            queue_.pop_front();
        } else if (fallback_) {
            handler = fallback_;
        } else {
            unscripted("unscripted call to " + name_ + " (call " + std::to_string(calls.size()) + ")");
            throw UnscriptedCall("unscripted call to " + name_);
        }
        return handler(args...);
    }

  private:
    std::string name_;
    std::deque<Handler> queue_;
    Handler fallback_;
};

// What a script records of one argument: the argument itself, except for a media file, of which
// it records what the upload would send: the file's first size() bytes as they are at the call.
template <typename Param>
Param recorded(Param argument) {
    return argument;
}
inline PalavoxAPI::Bytes recorded(const std::shared_ptr<const PalavoxAPI::MediaFile>& file) {
    PalavoxAPI::Bytes content(static_cast<std::size_t>(file->size()));
    const ssize_t got = ::pread(file->descriptor(), content.data(), content.size(), 0);
    content.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return content;
}

// The script of the operation with the signature `Signature` (a function type).
template <typename Signature>
struct ScriptFor;
template <typename R, typename... Params>
struct ScriptFor<R(Params...)> {
    using type = Script<R, decltype(recorded(std::declval<Params>()))...>;
};

namespace scripted {
// The rows of APIOperations.def name their types as seen from namespace PalavoxAPI.
using namespace PalavoxAPI;

class ScriptedAPIClient : public APIClientProtocol {
  public:
    // One script per operation, named by its row of APIOperations.def; overloads get distinct names.
    struct Scripts {
#define PALAVOX_API_OPERATION(Result, name, parameters, arguments, script, identity) \
    typename ScriptFor<Result parameters>::type script{identity};
#include "PalavoxAPIClient/APIOperations.def"
    };
    Scripts on;

    // Every operation called so far, by script name, in call order.
    std::vector<std::string> callLog;

    // One override per row of APIOperations.def, each answered by its script.
#define PALAVOX_API_OPERATION(Result, name, parameters, arguments, script, identity) \
    asio::awaitable<Result> name parameters override {                               \
        return Play<decltype(on.script)>{*this, #script, on.script} arguments;       \
    }
#include "PalavoxAPIClient/APIOperations.def"

    // Calls `visit` with every script, in the order of the operations.
    template <typename Visit>
    void forEachScript(Visit&& visit) {
#define PALAVOX_API_OPERATION(Result, name, parameters, arguments, script, identity) visit(on.script);
#include "PalavoxAPIClient/APIOperations.def"
    }

  protected:
    // Hears of a call with nothing scripted, before it throws UnscriptedCall.
    virtual void unscripted(const std::string& message) { static_cast<void>(message); }

  private:
    // One call of an operation. Calling it logs the call under `name` when the coroutine runs, and
    // moves the recorded arguments into the coroutine's frame, where the script answers.
    template <typename Script>
    struct Play;
    template <typename R, typename... Args>
    struct Play<Script<R, Args...>> {
        ScriptedAPIClient& client;
        const char* name;
        Script<R, Args...>& script;

        template <typename... Params>
        asio::awaitable<R> operator()(Params&... args) const {
            return client.answer(name, script, recorded(std::move(args))...);
        }
    };

    template <typename R, typename... Args>
    asio::awaitable<R> answer(const char* name, Script<R, Args...>& script, Args... args) {
        callLog.push_back(name);
        co_return script.invoke([this](const std::string& message) { unscripted(message); }, std::move(args)...);
    }
};

}  // namespace scripted

using scripted::ScriptedAPIClient;

// A status that passes the connector's version check: "ok", version "1.39", API "v1", ready,
// with the given feature keys (absent when nullopt).
inline PalavoxAPI::Status makeStatus(std::optional<std::vector<std::string>> features = std::vector<std::string>{},
                                     std::string version = "1.39", std::string apiVersion = "v1") {
    PalavoxAPI::Status status;
    status.status = "ok";
    status.version = std::move(version);
    status.apiVersion = std::move(apiVersion);
    status.ready = true;
    status.features = std::move(features);
    return status;
}

}  // namespace testsupport
