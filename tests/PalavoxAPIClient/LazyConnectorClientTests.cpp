// SPDX-License-Identifier: Apache-2.0
// The lazily connecting client: no connection until the first operation, a retry after a failed
// connection, one kept client afterwards, and every operation forwarded unchanged.

#include "PalavoxAPIClient/LazyConnectorClient.h"

#include "PalavoxAPIClient/Connector.h"
#include "PalavoxAPIClient/SocketLocation.h"

#include "support/FakeAPIClient.h"
#include "support/RunSync.h"
#include "support/TempFolder.h"
#include "support/Thrown.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using PalavoxAPI::APIClientProtocol;
using PalavoxAPI::ClientError;
using PalavoxAPI::LazyConnectorClient;
using testsupport::FakeAPIClient;
using testsupport::makeStatus;
using testsupport::runSync;

using testsupport::thrownBy;

// A connect step that hands out scripted clients or errors, one per attempt.
struct ScriptedConnect {
    // Each successful attempt takes the front client, and a failed attempt takes none.
    std::vector<std::shared_ptr<FakeAPIClient>> clients;  // handed out in order
    // Indexed by attempt number; attempts past the end of this list succeed.
    std::vector<std::optional<ClientError>> failures;     // per attempt; nullopt: succeed
    int attempts = 0;
    // Yielding lets two attempts overlap, which the concurrency test needs.
    int yieldsPerAttempt = 0;  // how often an attempt lets other work run before finishing

    // The closure captures `this`, so the ScriptedConnect must outlive every attempt the lazy
    // client starts.
    LazyConnectorClient::Connect closure() {
        return [this]() -> asio::awaitable<std::shared_ptr<APIClientProtocol>> { return attempt(this); };
    }

  private:
    static asio::awaitable<std::shared_ptr<APIClientProtocol>> attempt(ScriptedConnect* self) {
        // The number is taken before any yield, so overlapping attempts get distinct numbers in
        // the order they started.
        const auto number = static_cast<std::size_t>(self->attempts++);
        for (int i = 0; i < self->yieldsPerAttempt; ++i) {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        // Failures are checked before a client is taken, so a failed attempt leaves the client
        // queue unchanged for the next one.
        if (number < self->failures.size() && self->failures[number]) throw *self->failures[number];
        if (self->clients.empty()) throw std::logic_error("no client left to hand out");
        auto client = self->clients.front();
        self->clients.erase(self->clients.begin());
        co_return client;
    }
};

// Constructing the client only stores the connect step; no attempt runs until an operation needs
// it.
TEST(LazyConnectorClient, BuildingItConnectsNothing) {
    ScriptedConnect connect;
    LazyConnectorClient lazy(connect.closure());
    EXPECT_EQ(connect.attempts, 0);
    EXPECT_FALSE(lazy.isConnected());
}

TEST(LazyConnectorClient, TheFirstOperationConnectsAndLaterOnesReuseTheClient) {
    auto fake = std::make_shared<FakeAPIClient>();
    fake->on.status.alwaysReturn(makeStatus());
    fake->on.deletePrompt.alwaysSucceed();
    ScriptedConnect connect{{fake}};
    LazyConnectorClient lazy(connect.closure());

    // The first operation pays for the connection; the test expects the version from makeStatus,
    // "1.39".
    EXPECT_EQ(runSync(lazy.status()).version, "1.39");
    EXPECT_EQ(connect.attempts, 1);
    EXPECT_TRUE(lazy.isConnected());
    runSync(lazy.deletePrompt("p1"));
    runSync(lazy.status());
    EXPECT_EQ(connect.attempts, 1);
    // The fake logs calls in order, which shows that both operations reached the one client from
    // the single attempt.
    EXPECT_EQ(fake->callLog, (std::vector<std::string>{"status", "deletePrompt", "status"}));
}

TEST(LazyConnectorClient, AFailedConnectionIsReportedUnchangedAndTriedAgainNextTime) {
    auto fake = std::make_shared<FakeAPIClient>();
    fake->on.models.alwaysReturn({});
    const ClientError unreachable =
        ClientError::connectionFailed("Palavox did not become reachable within 15s of launching");
    // The first two attempts fail with different errors and the third succeeds, so each call's
    // outcome shows which attempt served it.
    ScriptedConnect connect{{fake}, {unreachable, ClientError::socketPathTooLong("/very/long")}};
    LazyConnectorClient lazy(connect.closure());

    // The error from connecting reaches the caller unchanged and leaves the client unconnected, so
    // the next operation connects again.
    EXPECT_EQ(thrownBy<ClientError>([&] { runSync(lazy.models()); }), unreachable);
    EXPECT_FALSE(lazy.isConnected());
    EXPECT_EQ(thrownBy<ClientError>([&] { runSync(lazy.models()); }), ClientError::socketPathTooLong("/very/long"));
    EXPECT_NO_THROW(runSync(lazy.models()));
    // Three operations took three attempts, one each, and only the last reached the client.
    EXPECT_EQ(connect.attempts, 3);
    EXPECT_TRUE(fake->callLog == std::vector<std::string>{"models"}) << "failed attempts call no operation";
}

TEST(LazyConnectorClient, AnOperationErrorKeepsTheConnection) {
    auto fake = std::make_shared<FakeAPIClient>();
    const ClientError gone = ClientError::connectionFailed("Connection refused");
    // The operation error comes from the connected client itself, not from connecting.
    fake->on.aiModels.thenThrow(gone).thenReturn({});
    ScriptedConnect connect{{fake}};
    LazyConnectorClient lazy(connect.closure());

    EXPECT_EQ(thrownBy<ClientError>([&] { runSync(lazy.aiModels()); }), gone);
    // An error from an operation does not drop the kept client; the retry reuses it without a new
    // attempt.
    EXPECT_TRUE(lazy.isConnected());
    EXPECT_NO_THROW(runSync(lazy.aiModels()));
    EXPECT_EQ(connect.attempts, 1) << "the application is not looked for again once connected";
}

TEST(LazyConnectorClient, TwoOperationsArrivingTogetherEachConnectAndOneClientIsKept) {
    auto first = std::make_shared<FakeAPIClient>();
    auto second = std::make_shared<FakeAPIClient>();
    for (const auto& fake : {first, second}) fake->on.summary.alwaysReturn("text");
    ScriptedConnect connect{{first, second}};
    // With three yields each, both summaries start connecting before either attempt ends, so
    // neither finds a kept client.
    connect.yieldsPerAttempt = 3;
    LazyConnectorClient lazy(connect.closure());

    // Both operations run on one io_context, so their coroutines interleave at the yields in the
    // connect step.
    asio::io_context context;
    auto a = asio::co_spawn(context, lazy.summary("a"), asio::use_future);
    auto b = asio::co_spawn(context, lazy.summary("b"), asio::use_future);
    context.run();
    EXPECT_EQ(a.get(), "text");
    EXPECT_EQ(b.get(), "text");
    // Two attempts for two simultaneous callers: concurrent callers do not wait on one shared
    // attempt.
    EXPECT_EQ(connect.attempts, 2);
    // Each caller used the client of its own attempt.
    EXPECT_EQ(first->on.summary.callCount() + second->on.summary.callCount(), 2u);
    EXPECT_EQ(first->on.summary.callCount(), 1u);

    runSync(lazy.summary("c"));
    EXPECT_EQ(connect.attempts, 2);
    // The second attempt started last and so finished last under equal yields; "c" reaching the
    // second client shows that the later result replaced the earlier one.
    EXPECT_EQ(second->on.summary.callCount(), 2u) << "the attempt that finished last is kept";
}

// Sample values for every argument and reply type of the operations. Filled, each text, number
// and flag differs from the one before, and every optional and list holds values, so that an
// argument that reaches the wrong place or a reply that comes back changed shows. Sparse, every
// text is empty, every optional absent and every list empty: values a forwarder must not fill in.
class Samples {
  public:
    // filled gives distinct values; sparse gives empty, absent and zero values.
    enum class Fill { filled, sparse };
    explicit Samples(Fill fill) : fill_(fill) {}

    template <typename T>
    T next() {
        // One counter serves the whole run, nested calls included, so every value drawn is unique
        // in the filled form.
        ++counter_;
        const bool filled = fill_ == Fill::filled;
        if constexpr (std::is_same_v<T, bool>) {
            // Filled flags alternate between true and false; sparse flags are always false.
            return filled && counter_ % 2 == 1;
        } else if constexpr (std::is_same_v<T, std::uint8_t>) {
            // Bytes follow the counter in both fills, so sparse bytes are not zero.
            return static_cast<std::uint8_t>(counter_ % 256);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return filled ? counter_ : 0;
        } else if constexpr (std::is_same_v<T, double>) {
            return filled ? static_cast<double>(counter_) + 0.5 : 0.0;
        } else if constexpr (std::is_same_v<T, std::string>) {
            return filled ? "value " + std::to_string(counter_) : std::string();
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const PalavoxAPI::MediaFile>>) {
            // Each media sample is a new file in the temporary folder, named by the counter; its
            // content is empty in the sparse form.
            const auto path = folder_ / ("media-" + std::to_string(counter_));
            testsupport::writeFile(path, filled ? "content " + std::to_string(counter_) : std::string());
            return PalavoxAPI::MediaFile::open(path.string());
        } else if constexpr (IsOptional<T>::value) {
            if (!filled) return std::nullopt;
            // A filled optional holds a value of its inner type, drawn with the next counter.
            return next<typename T::value_type>();
        } else if constexpr (IsVector<T>::value) {
            if (!filled) return {};
            auto first = next<typename T::value_type>();
            // Filled lists hold two values. For a list of text drawn first, the list takes counter
            // 1 and its items take 2 and 3, giving {"value 2", "value 3"}; `first` is drawn before
            // the brace list, so the order is fixed.
            return T{std::move(first), next<typename T::value_type>()};
        } else {
            // Any other type must be a wire record, or the build fails here.
            static_assert(PalavoxAPI::WireRecord<T>, "a sample of a type the operations do not use");
            T record;
            // The comma fold assigns the fields left to right in the order wireFields lists them,
            // each field drawing the next sample of its own member type.
            std::apply([&](auto... field) { ((record.*(field.member) = nextFor(record.*(field.member))), ...); },
                       T::wireFields());
            return record;
        }
    }

  private:
    template <typename T>
    struct IsOptional : std::false_type {};
    template <typename T>
    struct IsOptional<std::optional<T>> : std::true_type {};
    template <typename T>
    struct IsVector : std::false_type {};
    template <typename T>
    struct IsVector<std::vector<T>> : std::true_type {};

    // Deduces the field's type from the member itself, so the fold above does not have to name it.
    template <typename Member>
    Member nextFor(const Member&) {
        return next<Member>();
    }

    Fill fill_;
    std::int64_t counter_ = 0;
    // Owns the media sample files for the lifetime of this Samples object.
    testsupport::TempFolder folder_;
};

// A reply as JSON, to compare replies whole.
template <typename Reply>
nlohmann::ordered_json asJSON(const Reply& reply) {
    // Conversion to ordered_json needs a JSON conversion for Reply; comparing JSON checks every
    // field at once, including those the record has no operator== for.
    return reply;
}

// Calls one operation through `lazy` with sample arguments and checks that the scripted client got
// exactly those arguments, and that the reply the script gave comes back unchanged.
template <typename Signature>
struct Forwarding;
// Unpacks an operation's signature so its parameter types and result type can drive the sample
// draws.
template <typename Result, typename... Params>
struct Forwarding<Result(Params...)> {
    template <typename Script, typename Call>
    static void check(const std::string& name, Script& script, Call call, Samples& samples) {
        SCOPED_TRACE(name);
        // Braced initialisation evaluates left to right, so the parameters take successive samples
        // in declaration order.
        const std::tuple<Params...> arguments{samples.next<Params>()...};
        // Arguments are compared in the form the script records them, computed before the call so
        // that moves cannot affect it.
        const auto recordedArguments = std::apply(
            [](const auto&... argument) { return std::make_tuple(testsupport::recorded(argument)...); }, arguments);
        // The count is taken first because the same script is reused for both fills.
        const std::size_t callsBefore = script.callCount();
        if constexpr (std::is_void_v<Result>) {
            script.thenSucceed();
            runSync(std::apply(call, arguments));
        } else {
            // The reply is drawn after the arguments, so it never equals any of them.
            const Result reply = samples.next<Result>();
            script.thenReturn(reply);
            EXPECT_EQ(asJSON(runSync(std::apply(call, arguments))), asJSON(reply));
        }
        // ASSERT stops this check if the call never reached the script, because calls.back() would
        // otherwise read a call from an earlier check.
        ASSERT_EQ(script.callCount(), callsBefore + 1);
        EXPECT_TRUE(script.calls.back() == recordedArguments) << "the arguments changed on the way";
    }
};

// Every operation reaches the resolved client with its arguments and returns its result unchanged,
// once with filled and once with sparse samples.
TEST(LazyConnectorClient, ForwardsAllThirtyOperations) {
    using namespace PalavoxAPI;  // the rows name their types as seen from there
    auto fake = std::make_shared<FakeAPIClient>();
    ScriptedConnect connect{{fake}};
    LazyConnectorClient lazy(connect.closure());

    std::vector<std::string> operations;
    for (const auto fill : {Samples::Fill::filled, Samples::Fill::sparse}) {
        Samples samples(fill);
        operations.clear();
        fake->callLog.clear();
// X-macro: each entry in APIOperations.def expands to one check. Because `parameters` is a
// parenthesised list, `Result parameters` forms the function type, and the lambda forwards the
// samples to the lazy client method of the same name. The `arguments` and `identity` entries are
// not used here.
#define PALAVOX_API_OPERATION(Result, name, parameters, arguments, script, identity) \
    operations.push_back(#script);                                                   \
    Forwarding<Result parameters>::check(                                            \
        #script, fake->on.script, [&](const auto&... values) { return lazy.name(values...); }, samples);
#include "PalavoxAPIClient/APIOperations.def"
        // Matching logs show that each operation reached its own counterpart exactly once, in
        // entry order.
        EXPECT_EQ(fake->callLog, operations) << "each operation reaches its own counterpart, once";
    }
    // A single connection served every operation across both fills.
    EXPECT_EQ(connect.attempts, 1);
}

// ---------------------------------------------------------------------------------------------
// Over a Connector

// Environment with the socket override pointing where nothing listens.
PalavoxAPI::Environment overrideToNowhere() {
    // Including the process id keeps concurrent runs from sharing a path.
    return {{"PALAVOX_SOCKET", "/tmp/palavox-lazy-" + std::to_string(::getpid()) + "-nothing.sock"}};
}

TEST(LazyConnectorClientOverConnector, ConnectsOnceThenKeepsTheClientEvenWhenTheApplicationIsGone) {
    int launches = 0;
    int statusReads = 0;
    // The launch hook counts launches, and the status reader succeeds without touching the socket,
    // so connecting succeeds even though nothing listens at the path.
    PalavoxAPI::Connector connector =
        PalavoxAPI::Connector(
            overrideToNowhere(), PalavoxAPI::Connector::defaultResolvePath,
            [&](const std::string&) {
                ++launches;
                return PalavoxAPI::Connector::EndWatch();
            },
            [](const std::string&) { return false; })
            .withStatusReader([&](PalavoxAPI::APIClient&) -> asio::awaitable<PalavoxAPI::Status> {
                ++statusReads;
                co_return makeStatus();
            });
    LazyConnectorClient lazy(connector);
    EXPECT_EQ(statusReads, 0);

    // The connection succeeds (the status read says so); the operation itself then finds no socket.
    const auto first = thrownBy<ClientError>([&] { runSync(lazy.models()); });
    EXPECT_EQ(first.kind(), ClientError::Case::connectionFailed);
    EXPECT_EQ(statusReads, 1);
    // The failure came from the operation, so the client stays connected.
    EXPECT_TRUE(lazy.isConnected());

    const auto second = thrownBy<ClientError>([&] { runSync(lazy.replacements()); });
    EXPECT_EQ(second.kind(), ClientError::Case::connectionFailed);
    // The second operation reuses the kept client, so the status reader does not run again.
    EXPECT_EQ(statusReads, 1) << "no second connection";
    EXPECT_EQ(launches, 0);
}

TEST(LazyConnectorClientOverConnector, ConnectionErrorsPassThroughAndEveryOperationTriesAgain) {
    int resolutions = 0;
    // Resolution always fails, so the connector never reaches launching.
    PalavoxAPI::Connector connector(
        {},
        [&](const PalavoxAPI::Environment&) -> PalavoxAPI::SocketPathResult {
            ++resolutions;
            return ClientError::socketPathTooLong("/too/long/palavox-api.sock");
        },
        [](const std::string&) {
            // Reaching the launch hook would fail the test.
            ADD_FAILURE() << "nothing to launch for a path that cannot be used";
            return PalavoxAPI::Connector::EndWatch();
        },
        [](const std::string&) { return false; });
    LazyConnectorClient lazy(connector);

    // Each attempt resolves again and throws the same error unchanged.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(thrownBy<ClientError>([&] { runSync(lazy.status()); }),
                  ClientError::socketPathTooLong("/too/long/palavox-api.sock"));
    }
    // One resolution per operation: a failed connection is not cached.
    EXPECT_EQ(resolutions, 2);
    EXPECT_FALSE(lazy.isConnected());
}

}  // namespace
