// SPDX-License-Identifier: Apache-2.0
#include "EngineFixture.h"
#include "RawFrames.h"
#include "support/NamedCase.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

#include "Service/HelperClient.h"
#include "Service/HelperListenerDelegate.h"
#include "Transport/Framing.h"
#include "Transport/ServiceListener.h"
#include "Transport/ServiceSocket.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TextDropHelper::testing {
namespace {

using ::testing::ElementsAre;
using testsupport::TempFolder;
using testsupport::operator<<;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnvironment {
  public:
    // Only the pointer to name is kept, so the caller's string must outlive this object; the
    // string literals passed here do. A null value unsets the variable, while a non-null one, even
    // empty, sets it.
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv can replace the storage that
        // getenv's pointer refers to.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Runs at scope exit in reverse order of construction, so nested ScopedEnvironment objects on
    // one variable unwind back to the first one's saved value.
    ~ScopedEnvironment() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    // Stays empty when the variable was unset beforehand, so the destructor removes it rather than
    // leaving it set to an empty string.
    std::optional<std::string> old_;
};

// Uses lstat, not stat, so a symlink reports its own mode rather than that of its target. If the
// call fails, the expectation fails and the zeroed st_mode is returned, which neither a 0700 check
// nor S_ISSOCK accepts.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode;
}

// F_GETFD returns the descriptor flags. For -1 it returns -1, whose bits would include FD_CLOEXEC,
// so callers pass only valid descriptors.
bool isCloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// --- Framing ----------------------------------------------------------------------------------

TEST(FramingTest, PrefixesTheBigEndianLength) {
    // The body {"a":1} is 7 bytes, so the frame is 11 bytes: three zero bytes and 0x07, then the
    // JSON with no white space.
    const std::string frame = Framing::encode(json{{"a", 1}});
    ASSERT_EQ(frame.size(), 4u + 7u);
    EXPECT_EQ(frame.substr(0, 4), std::string("\0\0\0\x07", 4));
    EXPECT_EQ(frame.substr(4), R"({"a":1})");
    // decodeLength reads the four bytes most significant first, so the bytes 01 02 03 04 give
    // 0x01020304.
    EXPECT_EQ(Framing::decodeLength({0x01, 0x02, 0x03, 0x04}), 0x01020304u);
}

TEST(FramingTest, IllFormedTextIsReplacedNotThrown) {
    // The byte 0xFF never occurs in UTF-8. Encoding must not throw on it; it writes the three-byte
    // replacement character in its place.
    const std::string frame = Framing::encode(json::array({std::string("a\xFF")}));
    EXPECT_EQ(frame.substr(4), "[\"a\xEF\xBF\xBD\"]");
}

// A \u escape of a lone surrogate is legal JSON that names no character: it reads as U+FFFD, as
// ill-formed text does everywhere else in the helper. Escapes that do name characters stay as they are.
struct DecodeCase {
    const char* name;
    std::string body;
    std::string text;
};

class FramingDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Every body is a one-element array holding a string, so the test compares only that string's
// UTF-8 bytes after decoding.
TEST_P(FramingDecodeTest, ReadsTheTextOfTheOnlyElement) {
    const json message = Framing::decode(GetParam().body);
    ASSERT_TRUE(message.is_array()) << GetParam().body;
    ASSERT_EQ(message.size(), 1u);
    EXPECT_EQ(message[0].get<std::string>(), GetParam().text);
}

// UTF-8 bytes of U+FFFD, the character a lone surrogate decodes to in these tests.
const std::string replacement = "\xEF\xBF\xBD";

// A high surrogate becomes one replacement character when it is not directly followed by a low
// one, whether the next thing is a plain character, another escape, another high surrogate or the
// end of the string. A low surrogate on its own is replaced too. A valid pair gives one four-byte
// character, and an escaped backslash keeps the following u digits as literal text.
INSTANTIATE_TEST_SUITE_P(
    Escapes, FramingDecodeTest,
    ::testing::Values(DecodeCase{"loneHigh", R"(["a\ud800b"])", "a" + replacement + "b"},
                      DecodeCase{"loneLow", R"(["a\udc00b"])", "a" + replacement + "b"},
                      DecodeCase{"upperCaseDigits", R"(["\uDBFFx"])", replacement + "x"},
                      DecodeCase{"highAtTheEnd", R"(["a\ud800"])", "a" + replacement},
                      DecodeCase{"highBeforeAPair", R"(["\ud800\ud800\udc00"])", replacement + "\xF0\x90\x80\x80"},
                      DecodeCase{"highBeforeAnotherEscape", R"(["\ud800\n"])", replacement + "\n"},
                      DecodeCase{"highBeforeACharacterEscape", R"(["\ud800\u0041"])", replacement + "A"},
                      DecodeCase{"lowBeforeHigh", R"(["\udc00\ud800"])", replacement + replacement},
                      DecodeCase{"pairKept", R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},
                      DecodeCase{"escapedBackslash", R"(["\\ud800"])", R"(\ud800)"},
                      DecodeCase{"plainText", R"(["caf\u00e9 \"x\""])", "caf\xC3\xA9 \"x\""}),
    testsupport::caseName);

TEST(FramingTest, DecodeStillRefusesWhatIsNotJSON) {
    for (const std::string body : {R"(["\ud800)", R"(["\u12"])", R"(["\ud800\u12"])", "{x}", R"(\ud800)", ""}) {
        EXPECT_TRUE(Framing::decode(body).is_discarded()) << body;
    }
}

// A message is refused, before any of it is built, when it holds more values, nests deeper or
// has a longer number than the limits; here five values, two levels and four characters.
struct ShapeCase {
    const char* name;
    std::string body;
    bool accepted;
};

class FramingLimitsTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FramingLimitsTest, RefusesOnlyDocumentsPastTheLimits) {
    // Limits of five values, depth two and four-character numbers keep every case small enough to
    // count by hand.
    const json message =
        Framing::decode(GetParam().body, Framing::DocumentLimits{.values = 5, .depth = 2, .numberLength = 4});
    EXPECT_EQ(!message.is_discarded(), GetParam().accepted) << GetParam().body;
}

// Values are counted as containers, keys and scalars alike, so {"a":1,"b":2} is 1+2+2 = 5 and
// passes, while [[],{},[],{},[]] is six. Depth counts the deepest nesting only, so [[],[],[1]]
// stays at two levels with five values. Number length counts every character, including sign,
// point and exponent: -1.5 is four, 1.5e3 is five. A lone top-level number is checked too, while
// digits inside strings and keys are not numbers.
INSTANTIATE_TEST_SUITE_P(Shapes, FramingLimitsTest,
                         ::testing::Values(ShapeCase{"fiveValues", R"([1,"a",true,null])", true},
                                           ShapeCase{"sixValues", R"([1,"a",true,null,2.5])", false},
                                           ShapeCase{"keysAreValues", R"({"a":1,"b":2})", true},
                                           ShapeCase{"keysPastTheLimit", R"({"a":1,"b":2,"c":3})", false},
                                           ShapeCase{"emptyContainersAreValues", R"([[],{},[],{},[]])", false},
                                           ShapeCase{"twoLevels", R"({"a":[1,2]})", true},
                                           ShapeCase{"threeLevels", R"([[[]]])", false},
                                           ShapeCase{"levelsLeftAreNotCounted", R"([[],[],[1]])", true},
                                           ShapeCase{"oneScalar", R"("text")", true},
                                           ShapeCase{"numberOfFourCharacters", R"([-1.5,1234,true])", true},
                                           ShapeCase{"numberOfFiveCharacters", R"([12345])", false},
                                           ShapeCase{"fractionOfFiveCharacters", R"([1.5e3])", false},
                                           ShapeCase{"loneLongNumber", "-1234", false},
                                           ShapeCase{"digitsInStrings", R"(["12345","\"12345"])", true},
                                           ShapeCase{"digitsInKeys", R"({"12345":1})", true}),
                         testsupport::caseName);

TEST(FramingTest, DecodeReplacesLoneSurrogatesInKeysToo) {
    // Replacement applies to object keys as well as values, so the key read back is the
    // replacement character itself.
    EXPECT_EQ(Framing::decode(R"({"\udfff":1})"), json({{replacement, 1}}));
}

// --- Socket location and folder ---------------------------------------------------------------

TEST(ServiceSocketTest, FolderChoice) {
    {
        // An explicitly chosen folder wins over XDG_RUNTIME_DIR and is used as given, and path()
        // simply appends the service name to it.
        ScopedEnvironment chosen(ServiceSocket::folderVariable, "/somewhere/sockets");
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/5");
        EXPECT_EQ(ServiceSocket::folder(), "/somewhere/sockets");
        EXPECT_EQ(ServiceSocket::path("ltd.orvane.Lumenquill.TextDropHelper"),
                  "/somewhere/sockets/ltd.orvane.Lumenquill.TextDropHelper");
    }
    {
        ScopedEnvironment chosen(ServiceSocket::folderVariable, nullptr);
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/5");
        // With the variable unset and an absolute runtime folder, a palavox subfolder of it is
        // used.
        EXPECT_EQ(ServiceSocket::folder(), "/run/user/5/palavox");
    }
    // The fallback is per effective user, so two users on one machine get different folders.
    const std::filesystem::path fallback = "/tmp/palavox-" + std::to_string(::geteuid());
    {
        // An empty chosen folder counts as not chosen, and a relative XDG_RUNTIME_DIR is ignored,
        // so both fall through to the per-user /tmp folder.
        ScopedEnvironment chosen(ServiceSocket::folderVariable, "");
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", "relative/dir");
        EXPECT_EQ(ServiceSocket::folder(), fallback);
    }
    {
        ScopedEnvironment chosen(ServiceSocket::folderVariable, nullptr);
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
        EXPECT_EQ(ServiceSocket::folder(), fallback);
    }
}

TEST(ServiceSocketTest, CreatesAPrivateFolderWhateverTheUmask) {
    TempFolder temp;
    // umask 0 would leave group and other bits open and umask 0777 would strip the owner's too,
    // yet both folders must come out exactly 0700. The old umask is restored before the checks so
    // later tests are unaffected.
    const mode_t old = ::umask(0);
    ServiceSocket::preparePrivateFolder(temp / "open");
    ::umask(0777);
    ServiceSocket::preparePrivateFolder(temp / "closed");
    ::umask(old);
    EXPECT_EQ(modeOf(temp / "open") & 07777, 0700u);
    EXPECT_EQ(modeOf(temp / "closed") & 07777, 0700u);
    // Preparing an existing folder that is already private to this user is accepted, not treated
    // as a clash.
    EXPECT_NO_THROW(ServiceSocket::preparePrivateFolder(temp / "open"));
}

TEST(ServiceSocketTest, RefusesFoldersOthersCouldEnterOrSwap) {
    TempFolder temp;
    ASSERT_EQ(::mkdir((temp / "shared").c_str(), 0755), 0);
    // chmod after mkdir, because mkdir's mode is masked by the umask and the folder must really be
    // open to others.
    ASSERT_EQ(::chmod((temp / "shared").c_str(), 0755), 0);
    EXPECT_THROW(ServiceSocket::preparePrivateFolder(temp / "shared"), std::runtime_error);

    ASSERT_EQ(::mkdir((temp / "real").c_str(), 0700), 0);
    // The link points at a properly private folder, yet is still refused, so the check looks at
    // the path itself rather than following it.
    std::filesystem::create_directory_symlink(temp / "real", temp / "link");
    EXPECT_THROW(ServiceSocket::preparePrivateFolder(temp / "link"), std::runtime_error);

    std::ofstream(temp / "file") << "x";
    EXPECT_THROW(ServiceSocket::preparePrivateFolder(temp / "file"), std::runtime_error);

    // A missing parent is not created: only the last path component is made.
    EXPECT_THROW(ServiceSocket::preparePrivateFolder(temp / "missing" / "nested"), std::runtime_error);
}

TEST(ServiceSocketTest, RefusesAFolderOfAnotherUser) {
    // Handing a folder to another owner needs root, so the test is skipped for ordinary users.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TempFolder temp;
    ASSERT_EQ(::mkdir((temp / "theirs").c_str(), 0700), 0);
    // Mode 0700 is kept, so the owner check alone must cause the refusal.
    ASSERT_EQ(::chown((temp / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_THROW(ServiceSocket::preparePrivateFolder(temp / "theirs"), std::runtime_error);
}

TEST(ServiceSocketTest, ListensCloseOnExecAndReplacesOnlyDeadSockets) {
    TempFolder temp;
    const auto path = temp / "service";
    // The first listener creates the socket file, and both ends of every socket made here must be
    // close-on-exec so child processes do not inherit them.
    int first = ServiceSocket::listenAt(path);
    EXPECT_TRUE(isCloseOnExec(first));
    EXPECT_TRUE(S_ISSOCK(modeOf(path)));

    // A server is listening: the socket is not taken over.
    EXPECT_THROW(ServiceSocket::listenAt(path), std::runtime_error);

    int client = ServiceSocket::connectTo(path);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(isCloseOnExec(client));
    // Both ends belong to this process, so the peer's credentials match this user.
    EXPECT_TRUE(ServiceSocket::peerIsSameUser(client));
    ::close(client);

    // The server has gone and left its file behind.
    ::close(first);
    // The leftover file no longer accepts connections, so it counts as dead and this second listen
    // may replace it.
    int second = ServiceSocket::listenAt(path);
    EXPECT_GE(second, 0);
    ::close(second);
}

TEST(ServiceSocketTest, NeverReplacesOtherFilesOrOverlongPaths) {
    TempFolder temp;
    std::ofstream(temp / "file") << "keep";
    // A regular file at the socket path is neither replaced nor removed, as the exists check
    // confirms.
    EXPECT_THROW(ServiceSocket::listenAt(temp / "file"), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(temp / "file"));
    // A 120-character name plus the temporary folder exceeds the space a Unix socket address holds
    // for its path. listenAt throws on it and connectTo reports -1.
    EXPECT_THROW(ServiceSocket::listenAt(temp / std::string(120, 'x')), std::runtime_error);
    EXPECT_EQ(ServiceSocket::connectTo(temp / std::string(120, 'x')), -1);
}

TEST(ServiceSocketTest, SameUserOnBothEnds) {
    int pair[2];
    // socketpair gives two connected ends owned by this process, so no socket file or listener is
    // needed to check the peer test.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_TRUE(ServiceSocket::peerIsSameUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
    // An invalid descriptor yields false rather than an exception.
    EXPECT_FALSE(ServiceSocket::peerIsSameUser(-1));
}

// --- What the connections share ---------------------------------------------------------------

TEST(ConnectionTableTest, ReservesUpToTheLimitAndNoFurther) {
    // The tests show that reserve takes the bytes to add, the length of their message and whether
    // these bytes complete it. With a limit of 1600, the last sixteenth (100 bytes) is only for
    // completing bytes of messages no longer than 100.
    ConnectionTable table(1600);
    EXPECT_TRUE(table.reserve(1000, 2000, false));
    // 1000 + 501 = 1501 would pass the 1500 open to ordinary reservations, so this is refused and
    // buffered() stays at 1000.
    EXPECT_FALSE(table.reserve(501, 2000, false));
    EXPECT_EQ(table.buffered(), 1000u);
    EXPECT_TRUE(table.reserve(500, 2000, false));
    // This fills the last sixteenth, which is allowed because these 100 bytes complete a message
    // of 100. After it the table holds 1600, and even a completing single byte is refused.
    EXPECT_TRUE(table.reserve(100, 100, true));
    EXPECT_FALSE(table.reserve(1, 1, true));
    table.give(1600);
    EXPECT_EQ(table.buffered(), 0u);
    {
        // The second argument is the message length. grow adds bytes to both this reservation and
        // the table, and the destructor gives back everything grown, which returns buffered() to 0
        // at scope end.
        BufferReservation message(table, 2000);
        EXPECT_TRUE(message.grow(1400));
        EXPECT_FALSE(message.grow(101));
        EXPECT_EQ(table.buffered(), 1400u);
    }
    EXPECT_EQ(table.buffered(), 0u);
}

// The last sixteenth is kept for the bytes that complete a message no longer than it: unfinished
// messages of any length and large messages never take it.
TEST(ConnectionTableTest, OnlyTheBytesThatCompleteAnOrdinaryMessageTakeTheLastSixteenth) {
    ConnectionTable table(1600);
    EXPECT_TRUE(table.reserve(1490, 1600, false));
    // 1490 + 11 = 1501 passes 1500, and bytes that do not complete a message cannot go further.
    EXPECT_FALSE(table.reserve(11, 100, false));
    // Completing bytes are refused here too, because a message of 101 is longer than the sixteenth
    // of 100.
    EXPECT_FALSE(table.reserve(11, 101, true));
    // 1490 + 10 = 1500 still fits under 1500, so message length does not matter yet.
    EXPECT_TRUE(table.reserve(10, 101, true));
    EXPECT_TRUE(table.reserve(100, 100, true));
    EXPECT_EQ(table.buffered(), 1600u);
    table.give(1600);
    {
        // The table already holds 1500 of a 1501-byte message. The last byte would complete it,
        // but the message is too long for the kept sixteenth.
        BufferReservation held(table, 1501);
        EXPECT_TRUE(held.grow(1500));
        EXPECT_FALSE(held.grow(1));
        BufferReservation unfinished(table, 100);
        // 1500 + 99 falls inside the last sixteenth without completing its 100-byte message, so it
        // is refused.
        EXPECT_FALSE(unfinished.grow(99));
        BufferReservation whole(table, 100);
        // The same 100 bytes complete a 100-byte message, so they may take the last sixteenth and
        // fill the table to 1600.
        EXPECT_TRUE(whole.grow(100));
        EXPECT_EQ(table.buffered(), 1600u);
    }
    EXPECT_EQ(table.buffered(), 0u);
}

TEST(ConnectionTableTest, GivesTheConnectionWaitingLongestOnce) {
    // A zero byte limit is enough here, since only the queue of waiting connections is used.
    ConnectionTable table(0);
    asio::io_context io;
    auto connect = [&] {
        return std::make_shared<ServiceConnection>(asio::local::stream_protocol::socket(io), nullptr, nullptr);
    };
    auto first = connect(), second = connect(), third = connect();
    auto gone = connect();
    // Only a weak hold on a waiting connection is implied: once gone is released,
    // takeLongestWaiting skips it instead of returning it.
    table.startWaiting(gone);
    gone.reset();
    const auto stopped = table.startWaiting(first);
    table.startWaiting(second);
    // stopWaiting takes the handle startWaiting returned and removes that entry, so first is no
    // longer queued ahead of second.
    table.stopWaiting(stopped);
    {
        // PeerWait queues first again, behind second. Taking it out of the queue while the guard
        // is alive must not disturb third when the guard's scope ends.
        PeerWait waiting(table, first);
        table.startWaiting(third);
        EXPECT_EQ(table.takeLongestWaiting(), second);
        EXPECT_EQ(table.takeLongestWaiting(), first);
    }
    // Each connection is handed out once, and an empty queue gives nullptr.
    EXPECT_EQ(table.takeLongestWaiting(), third);
    EXPECT_EQ(table.takeLongestWaiting(), nullptr);
}

// --- The listener in this process -------------------------------------------------------------

class ListenerTest : public EngineFixture {
  protected:
    explicit ListenerTest(std::chrono::milliseconds frameTimeout = defaultFrameTimeout,
                          std::size_t bufferLimit = defaultBufferLimit) {
        // The delegate is set before resume so no connection is accepted without one. The count 4
        // is the number of peers the large-call test below sends at once.
        listener = std::make_unique<ServiceListener>(io, socketPath, 4, frameTimeout, bufferLimit);
        listener->setDelegate(&delegate);
        listener->resume();
        // All asio handlers run on this single thread. Tests that change listener state from the
        // test thread post the change to io rather than calling it directly.
        ioThread = std::thread([this] { io.run(); });
    }
    ~ListenerTest() override {
        // The io thread is stopped and joined before the listener is destroyed, so no handler can
        // run on a listener that is being torn down.
        io.stop();
        ioThread.join();
        listener.reset();
    }

    // Sends raw bytes and tells whether the service closed the connection without a reply (a
    // close with our bytes still unread reaches us as a reset).
    bool closesWithoutReply(const std::string& bytes) {
        // Returns false when the socket cannot be reached, so a refused connection is not mistaken
        // for a hang-up.
        int fd = ServiceSocket::connectTo(socketPath);
        if (fd < 0) return false;
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        const int ready = ::poll(&entry, 1, 5000);
        // A poll timeout is given a dummy count of 1, which reads as not closed. A service that
        // stays silent for 5 s therefore fails the caller's expectation instead of passing it.
        const ssize_t n = ready == 1 ? ::recv(fd, &byte, 1, 0) : 1;
        const bool closed = n == 0 || (n < 0 && errno == ECONNRESET);
        ::close(fd);
        return closed;
    }

    TempFolder temp;
    // The sockets folder does not exist beforehand; the listener creates it privately, as
    // TheSocketLivesInAPrivateFolder checks.
    std::filesystem::path socketPath = temp / "sockets" / std::string(helperServiceName);
    asio::io_context io;
    // The delegate gets the fixture's platform, so tests can change platform behaviour, such as
    // sleep, underneath the live service.
    HelperListenerDelegate delegate{platform};
    std::unique_ptr<ServiceListener> listener;
    std::thread ioThread;
};

TEST_F(ListenerTest, TheSocketLivesInAPrivateFolder) {
    EXPECT_EQ(modeOf(socketPath.parent_path()) & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(modeOf(socketPath)));
}

TEST_F(ListenerTest, ServesAllFourMethods) {
    ax.makeTextElement(field, u"Done.", {5, 0});
    HelperClient client(socketPath);

    // Smart spacing and capitalisation turn next after the text Done. into a leading space and a
    // capital, and the log records the preceding characters and selection used to decide that.
    auto inserted = client.insert("next", editorPID, true, true);
    EXPECT_EQ(inserted.outcome, 0);
    EXPECT_THAT(inserted.log, HasSubstr(" | insert ' Next' preceding='ne.' sel=(5,0) | "));
    EXPECT_EQ(ax.textValue(field), u"Done. Next");

    auto status = client.status();
    EXPECT_TRUE(status.trusted);
    // The status message includes this process's pid, because the service runs in the test
    // process.
    EXPECT_EQ(status.message, "helper status: trusted=true pid=" + std::to_string(::getpid()));

    Node browser = ax.addApplication(600, "com.apple.Safari");
    Node browserWindow = ax.addElement(600, u"AXWindow", browser);
    ax.setAttribute(browserWindow, "AXDocument", AXValue(u"https://example.com/ü"));
    ax.setAttribute(browser, "AXWindows", ax.elements({browserWindow}));
    // The browser application has pid 600 and a window whose AXDocument gives the URL. The reply
    // carries that URL as UTF-8, with the same text at the end of its log.
    auto url = client.browserURL(600, "com.apple.Safari");
    EXPECT_EQ(url.outcome, 0);
    EXPECT_EQ(url.url, "https://example.com/\xC3\xBC");
    EXPECT_THAT(url.log, ::testing::EndsWith(" | outcome=ok url=https://example.com/\xC3\xBC"));

    auto urls = client.browserWindowURLs(600, "com.apple.Safari");
    EXPECT_THAT(urls.urls, ElementsAre("https://example.com/\xC3\xBC"));
    EXPECT_EQ(urls.log, "hit: window AXDocument | windows=1 urls=1");
}

TEST_F(ListenerTest, RepliesComeInTheOrderOfTheCalls) {
    int fd = ServiceSocket::connectTo(socketPath);
    ASSERT_GE(fd, 0);
    std::string bytes;
    for (int id = 1; id <= 3; ++id) {
        // All three calls go out in a single send, so the service must parse several frames from
        // one read and still answer them in order.
        bytes += Framing::encode(
            {{"id", id}, {"selector", AXInsertServicing::statusSelector}, {"arguments", json::array()}});
    }
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::vector<int> ids;
    std::string received;
    while (ids.size() < 3) {
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 5000), 1);
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<std::size_t>(n));
        // The inner loop takes every complete frame in the buffer and keeps a trailing partial
        // frame for the next recv. Unlike receiveFrame, it handles several replies arriving in one
        // read.
        while (received.size() >= 4) {
            const auto length = Framing::decodeLength(
                {static_cast<unsigned char>(received[0]), static_cast<unsigned char>(received[1]),
                 static_cast<unsigned char>(received[2]), static_cast<unsigned char>(received[3])});
            if (received.size() < 4 + length) break;
            ids.push_back(json::parse(received.substr(4, length))["id"].get<int>());
            received.erase(0, 4 + length);
        }
    }
    ::close(fd);
    EXPECT_THAT(ids, ElementsAre(1, 2, 3));
}

TEST_F(ListenerTest, ALoneSurrogateInTheTextIsInsertedAsAReplacementCharacter) {
    ax.makeTextElement(field, u"", {0, 0});
    const std::string body = R"({"id":5,"selector":"insert:targetPID:smartSpacing:autoCapitalize:reply:",)"
                             R"("arguments":["a\ud800b",42,false,false]})";
    const std::string frame = rawFrame(body);
    int fd = ServiceSocket::connectTo(socketPath);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    const std::string received = receiveFrame(fd);
    ::close(fd);
    ASSERT_FALSE(received.empty()) << "no reply";
    const json reply = json::parse(received, nullptr, false);
    EXPECT_EQ(reply.value("id", 0), 5);
    // The reply is an array of outcome 0 and the log. The log shows the replacement character
    // already in place of the surrogate when the text is inserted.
    EXPECT_EQ(reply["reply"], json::array({0,
                                           "[app] focused read: success(0) | "
                                           "focused pid=42 app=com.example.Editor role=AXTextArea subrole=- "
                                           "web=false selSettable=true | "
                                           "insert 'a\xEF\xBF\xBD"
                                           "b' preceding='' sel=(0,0) | set AXSelectedText: success(0) | "
                                           "outcome=inserted"}));
    EXPECT_EQ(ax.textValue(field), u"a\uFFFDb");
}

// What a peer sends before the service should hang up on it.
struct PeerBytes {
    const char* name;
    std::string bytes;
};

class BadFrameTest : public ListenerTest, public ::testing::WithParamInterface<PeerBytes> {};

TEST_P(BadFrameTest, EndsTheConnectionButNotTheService) {
    // After the hang-up, a fresh client's status call must still be served, so one bad peer cannot
    // take down the listener.
    EXPECT_TRUE(closesWithoutReply(GetParam().bytes));
    EXPECT_THAT(HelperClient(socketPath).status().message, StartsWith("helper status: "));
}

// Goes through the encoder, so these bodies are well-formed JSON and only their content is wrong.
std::string frameOf(const std::string& body) { return Framing::encode(json::parse(body)); }

// A status call that carries `padding` under a key the call does not use.
std::string statusCallPaddedWith(const std::string& padding) {
    // The padding is spliced in as raw text, so it may hold numbers or nesting that the encoder's
    // own output would not.
    return rawFrame(R"({"id":1,"selector":"statusWithReply:","arguments":[],"padding":)" + padding + "}");
}

// A status call that carries arrays nested `depth` deep or a list of `values` zeros.
std::string paddedStatusCall(std::size_t depth, std::size_t values) {
    // Depth d gives d opening brackets then d closing ones. A non-zero values count instead
    // replaces this with a flat list of that many zeros, so the two modes do not combine.
    std::string padding = std::string(depth, '[') + std::string(depth, ']');
    if (values > 0) {
        padding = "[0";
        for (std::size_t i = 1; i < values; ++i) padding += ",0";
        padding += "]";
    }
    return statusCallPaddedWith(padding);
}

// The call's own values: the object, its four member names, its id, selector and arguments, and
// the padding's list.
constexpr std::size_t callValues = 9;

// Each peer breaks one rule of the protocol. The oversized header announces more than the largest
// length sent in theLargestLength below. invalidUTF8 declares 14 bytes: a five-byte array with a
// bad byte in its string, padded with nine spaces. The last three cases step one past each default
// document limit, using the padding helpers.
INSTANTIATE_TEST_SUITE_P(
    Frames, BadFrameTest,
    ::testing::Values(
        PeerBytes{"notJSON", std::string("\0\0\0\x03{x}", 7)}, PeerBytes{"notAnObject", frameOf("[1]")},
        PeerBytes{"noId", frameOf(R"({"selector":"statusWithReply:","arguments":[]})")},
        PeerBytes{"negativeId", frameOf(R"({"id":-1,"selector":"statusWithReply:","arguments":[]})")},
        PeerBytes{"unknownSelector", frameOf(R"({"id":1,"selector":"quit","arguments":[]})")},
        PeerBytes{"argumentsNotAList", frameOf(R"({"id":1,"selector":"statusWithReply:","arguments":{}})")},
        PeerBytes{"wrongArgumentType",
                  frameOf(R"({"id":1,"selector":"browserURLWithTargetPID:bundleID:reply:","arguments":["1","x"]})")},
        PeerBytes{"oversized", std::string("\x7F\xFF\xFF\xFF", 4)},
        PeerBytes{"invalidUTF8", std::string("\0\0\0\x0E[\"\xFF\"]         ", 18)},
        PeerBytes{"nestedTooDeep", paddedStatusCall(Framing::DocumentLimits{}.depth, 0)},
        PeerBytes{"tooManyValues", paddedStatusCall(0, Framing::DocumentLimits{}.values - callValues + 1)},
        PeerBytes{"numberTooLong", statusCallPaddedWith(std::string(Framing::DocumentLimits{}.numberLength + 1, '1'))}),
    testsupport::caseName);

TEST_F(ListenerTest, AMessageAtTheDocumentLimitsIsServed) {
    // Each frame sits exactly on one limit: depth-1 arrays under the call object, 9 + (values - 9)
    // values, and a number of exactly numberLength digits.
    const Framing::DocumentLimits limits;
    // The call object is the first level.
    for (const std::string& frame :
         {paddedStatusCall(limits.depth - 1, 0), paddedStatusCall(0, limits.values - callValues),
          statusCallPaddedWith(std::string(limits.numberLength, '1'))}) {
        int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        const std::string received = receiveFrame(fd);
        ::close(fd);
        // On no reply, receiveFrame returns empty, which does not parse, so value("id", 0) gives 0
        // and the expectation fails with the frame size.
        EXPECT_EQ(json::parse(received, nullptr, false).value("id", 0), 1)
            << "no reply to " << frame.size() << " bytes";
    }
}

class ShortDeadlineTest : public ListenerTest {
  protected:
    // A 200 ms frame time-out keeps the slow-peer tests short, while closesWithoutReply still
    // allows 5 s for the hang-up.
    ShortDeadlineTest() : ListenerTest(std::chrono::milliseconds(200)) {}
};

// Peers that hold a message back are hung up on once the frame time-out passes.
class SlowPeerTest : public ShortDeadlineTest, public ::testing::WithParamInterface<PeerBytes> {};

TEST_P(SlowPeerTest, IsHungUpOnButTheServiceGoesOn) {
    EXPECT_TRUE(closesWithoutReply(GetParam().bytes));
    EXPECT_THAT(HelperClient(socketPath).status().message, StartsWith("helper status: "));
}

const std::string statusRequest =
    Framing::encode({{"id", 1}, {"selector", AXInsertServicing::statusSelector}, {"arguments", json::array()}});

// The cases are a peer that sends nothing, stops inside the four-byte length, stops right after
// it, or stops one byte before the end of the body. theLargestLength is accepted as a header but
// its body never comes, so only the time-out ends it.
INSTANTIATE_TEST_SUITE_P(
    Peers, SlowPeerTest,
    ::testing::Values(PeerBytes{"silent", ""}, PeerBytes{"partOfTheLength", statusRequest.substr(0, 2)},
                      PeerBytes{"onlyTheLength", statusRequest.substr(0, 4)},
                      PeerBytes{"partOfTheBody", statusRequest.substr(0, statusRequest.size() - 1)},
                      PeerBytes{"theLargestLength", std::string("\x01\0\0\0", 4)}),
    testsupport::caseName);

TEST_F(ShortDeadlineTest, APeerThatNeverReadsItsRepliesIsHungUpOn) {
    // Far more calls than the socket holds replies for: the service's reply writes stall.
    std::string calls;
    // 100000 status calls are far more than the socket buffers can hold unanswered, so the
    // service's replies back up once this peer stops reading.
    for (int i = 0; i < 100000; ++i) calls += statusRequest;
    int fd = ServiceSocket::connectTo(socketPath);
    ASSERT_GE(fd, 0);
    std::size_t sent = 0;
    bool hungUp = false;
    while (!hungUp && sent < calls.size()) {
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, 5000) != 1) break;  // the service neither reads nor hangs up
        // Non-blocking sends let the loop notice a hang-up at once instead of blocking in send.
        // MSG_NOSIGNAL turns a closed peer into EPIPE rather than SIGPIPE.
        const ssize_t n = ::send(fd, calls.data() + sent, calls.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        // A hang-up shows as POLLHUP or POLLERR on the poll, or as EPIPE or ECONNRESET from send,
        // depending on when it is seen.
        hungUp = (entry.revents & (POLLHUP | POLLERR)) != 0 || (n < 0 && (errno == EPIPE || errno == ECONNRESET));
    }
    ::close(fd);
    EXPECT_TRUE(hungUp) << "sent " << sent << " of " << calls.size() << " bytes";
    EXPECT_THAT(HelperClient(socketPath).status().message, StartsWith("helper status: "));
}

TEST_F(ListenerTest, AMessageLargerThanOneReadIsServed) {
    // JSON may end in white space: a status request of more than a megabyte.
    std::string body = R"({"id":7,"selector":"statusWithReply:","arguments":[]})" + std::string((1 << 20) + 3, ' ');
    const std::string frame = rawFrame(body);
    int fd = ServiceSocket::connectTo(socketPath);
    ASSERT_GE(fd, 0);
    // The send can block until the service has read most of the frame, so it runs on its own
    // thread while this one waits for the reply.
    std::thread sender([&] { ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL); });
    const std::string received = receiveFrame(fd);
    sender.join();
    ::close(fd);
    ASSERT_FALSE(received.empty());
    const json reply = json::parse(received, nullptr, false);
    EXPECT_EQ(reply.value("id", 0), 7) << received;
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second field of /proc/self/statm is the resident set in pages, so it is multiplied by
    // the page size to give bytes.
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(ListenerTest, AnAnnouncedLengthReservesNothingUntilTheBytesCome) {
    const std::size_t before = residentBytes();
    std::vector<int> peers;
    for (int i = 0; i < 16; ++i) {
        const int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0);
        // 16 peers each announcing almost 16 MiB would add about 256 MiB if a header alone caused
        // memory to be set aside. The check allows 32 MiB of growth.
        ASSERT_EQ(::send(fd, "\x00\xFF\xFF\xFF", 4, MSG_NOSIGNAL), 4);  // just under 16 MiB
        peers.push_back(fd);
    }
    // A call on a later connection is answered after the headers above have been read.
    EXPECT_EQ(HelperClient(socketPath).status().message.rfind("helper status: ", 0), 0u);
    const std::size_t after = residentBytes();
    for (int fd : peers) ::close(fd);
    EXPECT_LT(after, before + 32 * 1024 * 1024) << "grew by " << (after - before) / 1024 << " KiB";
}

constexpr std::size_t smallBufferLimit = 1024 * 1024;

class BufferLimitTest : public ListenerTest {
  protected:
    // A 1 MiB limit makes floods of a few dozen peers enough to reach it. Its last sixteenth,
    // 65536 bytes, is what unfinished messages may never use.
    static constexpr std::size_t limit = smallBufferLimit;
    BufferLimitTest() : ListenerTest(defaultFrameTimeout, limit) {}

    // Waits (bounded) until the connections hold no message bytes any more.
    bool drained() {
        // waitUntil polls a condition for a bounded time and returns whether it became true, so a
        // leak shows as false rather than a hang.
        return testsupport::waitUntil([&] { return listener->bufferedBytes() == 0; });
    }
};

TEST_F(BufferLimitTest, UnfinishedMessagesHoldNoMoreThanTheLimitBetweenThem) {
    // Eight peers each send a quarter of the limit of a message just under the largest length and
    // then wait: together they would hold twice the limit.
    const std::string part = std::string("\x00\xFF\xFF\xFF", 4) + std::string(limit / 4, ' ');
    std::vector<int> peers;
    // Send errors are ignored, since the service may already have hung up on a later peer.
    for (int i = 0; i < 8; ++i) {
        const int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0);
        ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        peers.push_back(fd);
    }
    // At most three of them fit (each holds its next piece too); the others are hung up on.
    std::size_t hungUp = 0;
    // A peer counts as hung up once its socket is readable, since the service sends these peers
    // nothing but EOF or a reset. The byte limit is also checked at every sample, not only at the
    // end.
    testsupport::waitUntil([&] {
        hungUp = 0;
        for (int fd : peers) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) == 1) ++hungUp;
        }
        EXPECT_LE(listener->bufferedBytes(), limit);
        return hungUp >= 5;
    });
    // With 983040 bytes open to unfinished messages, three parts of 262144 fit (786432) and a
    // fourth does not, so at least five of the eight are refused.
    EXPECT_GE(hungUp, 5u);
    EXPECT_LE(listener->bufferedBytes(), limit);
    // A call of ordinary size still finds room.
    EXPECT_THAT(HelperClient(socketPath).status().message, StartsWith("helper status: "));
    for (int fd : peers) ::close(fd);
    // Closing the peers must return every reserved byte to the table.
    EXPECT_TRUE(drained()) << listener->bufferedBytes() << " bytes still held";
}

TEST_F(BufferLimitTest, PeersThatSendOnlyALengthLeaveRoomForCalls) {
    // Many times more peers than the limit has room for, had a length set aside any of it.
    std::vector<int> peers;
    // 300 headers of almost 16 MiB each would claim far more than 1 MiB if a length reserved
    // anything, and then no call could be served.
    for (int i = 0; i < 300; ++i) {
        const int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, "\x00\xFF\xFF\xFF", 4, MSG_NOSIGNAL), 4);
        peers.push_back(fd);
    }
    // EXPECT_NO_THROW turns a thrown client error into a test failure, instead of letting it end
    // the test before the peers are closed.
    EXPECT_NO_THROW(EXPECT_THAT(HelperClient(socketPath).status().message, StartsWith("helper status: ")));
    for (int fd : peers) ::close(fd);
    EXPECT_TRUE(drained()) << listener->bufferedBytes() << " bytes still held";
}

// Peers that each send the length of a message and all but the last bytes of it, then wait.
struct HeldMessages {
    const char* name;
    std::size_t peers;
    std::size_t length;
    std::size_t sent;
};

class HeldMessagesTest : public BufferLimitTest, public ::testing::WithParamInterface<HeldMessages> {};

TEST_P(HeldMessagesTest, LeaveRoomForCalls) {
    const auto& held = GetParam();
    // The part is the four-byte header for a body of length spaces, cut to the header plus the
    // first sent bytes.
    const std::string part = rawFrame(std::string(held.length, ' ')).substr(0, 4 + held.sent);
    std::vector<int> peers;
    for (std::size_t i = 0; i < held.peers; ++i) {
        const int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0);
        ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        peers.push_back(fd);
    }
    // Wait (bounded) until the service holds all that each peer sent, or has hung up on it.
    auto settled = [&] {
        std::size_t hungUp = 0;
        for (int fd : peers) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 0) == 1) ++hungUp;
        }
        // Settled means every peer still connected is holding exactly its sent bytes. A peer
        // refused for lack of room is allowed, since it holds nothing.
        return listener->bufferedBytes() == (held.peers - hungUp) * held.sent;
    };
    ASSERT_TRUE(testsupport::waitUntil(settled)) << listener->bufferedBytes() << " bytes held";
    // Three calls in a row check that room is left for more than one call, and that each call
    // gives back its room after it is answered.
    for (int call = 0; call < 3; ++call) {
        EXPECT_NO_THROW(EXPECT_THAT(HelperClient(socketPath).status().message, StartsWith("helper status: ")));
    }
    for (int fd : peers) ::close(fd);
    EXPECT_TRUE(drained()) << listener->bufferedBytes() << " bytes still held";
}

// Together they would fill the limit to within less than a call, however long each message is.
INSTANTIATE_TEST_SUITE_P(
    Floods, HeldMessagesTest,
    ::testing::Values(HeldMessages{"sixteenOfASixteenth", 16, smallBufferLimit / 16, smallBufferLimit / 16 - 1},
                      HeldMessages{"sixtyFourOfASixtyFourth", 64, smallBufferLimit / 64 + 1, smallBufferLimit / 64},
                      HeldMessages{"sixteenOfTheLargest", 16, smallBufferLimit, smallBufferLimit / 16}),
    testsupport::caseName);

TEST_F(BufferLimitTest, AMessageLargerThanTheLimitIsRefused) {
    // The body alone is the limit plus the call's bytes, so it can never be held whole and is
    // refused part-way.
    const std::string body = R"({"id":1,"selector":"statusWithReply:","arguments":[]})" + std::string(limit, ' ');
    int fd = ServiceSocket::connectTo(socketPath);
    ASSERT_GE(fd, 0);
    const std::string frame = rawFrame(body);
    // Without the thread, the send could block forever once the service stops reading.
    // MSG_NOSIGNAL keeps the hang-up from raising SIGPIPE in the test.
    std::thread sender([&] { ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL); });
    const std::string received = receiveFrame(fd);
    sender.join();
    ::close(fd);
    // An empty result means the connection closed (or stayed silent 5 s) with no reply frame.
    EXPECT_EQ(received, "");
    EXPECT_TRUE(drained()) << listener->bufferedBytes() << " bytes still held";
    EXPECT_THAT(HelperClient(socketPath).status().message, StartsWith("helper status: "));
}

TEST_F(ListenerTest, SeparateConnectionsAreServedInParallel) {
    // The browser call parks in its retry wait until the status call on another connection is answered.
    std::mutex mutex;
    std::condition_variable changed;
    bool parked = false, released = false;
    // The browser lookup for a window without AXDocument retries through platform.sleep. This
    // version blocks there until released, for at most 5 s, holding that call inside the service.
    platform.sleep = [&](std::chrono::microseconds) {
        std::unique_lock lock(mutex);
        parked = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
    };
    Node browser = ax.addApplication(600, "com.google.Chrome");
    Node browserWindow = ax.addElement(600, u"AXWindow", browser);
    ax.setAttribute(browser, "AXWindows", ax.elements({browserWindow}));

    auto slow = std::async(std::launch::async,
                           [this] { return HelperClient(socketPath).browserURL(600, "com.google.Chrome"); });
    {
        std::unique_lock lock(mutex);
        // The status call must only start once the browser call is parked, or the test would not
        // show two connections being served at the same time.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return parked; }));
    }
    // The 2 s client deadline is well under the 5 s park, so a service that answered connections
    // one at a time would fail here.
    EXPECT_THAT(HelperClient(socketPath, std::chrono::seconds(2)).status().message, StartsWith("helper status: "));
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    // The parked lookup still finishes normally once released, with outcome 3.
    EXPECT_EQ(slow.get().outcome, 3);
}

TEST_F(BufferLimitTest, CallsAreAnsweredWhileLargeMessagesTakeTheirTime) {
    // Each browser call parks in the reader's retry wait until released.
    std::mutex mutex;
    std::condition_variable changed;
    int parked = 0;
    bool released = false;
    platform.sleep = [&](std::chrono::microseconds) {
        std::unique_lock lock(mutex);
        ++parked;
        changed.notify_all();
        // The long 60 s bound keeps a parked call from returning before released is set, even on a
        // slow machine.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    };
    Node browser = ax.addApplication(600, "com.google.Chrome");
    Node browserWindow = ax.addElement(600, u"AXWindow", browser);
    ax.setAttribute(browser, "AXWindows", ax.elements({browserWindow}));

    // As many large calls as there are worker threads.
    const std::string body =
        R"({"id":1,"selector":"browserURLWithTargetPID:bundleID:reply:","arguments":[600,"com.google.Chrome"]})" +
        std::string(limit / 16, ' ');
    const std::string frame = rawFrame(body);
    std::vector<int> peers;
    for (int i = 0; i < 4; ++i) {
        const int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        peers.push_back(fd);
    }
    // Wait (bounded) until all of them have arrived and one is running.
    testsupport::waitUntil([&] { return listener->bufferedBytes() >= peers.size() * body.size(); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return parked > 0; }));
    }
    // The message bytes of all four calls stay counted while they run, so the status call below
    // must find room outside them.
    ASSERT_EQ(listener->bufferedBytes(), peers.size() * body.size());

    EXPECT_NO_THROW(EXPECT_THAT(HelperClient(socketPath, std::chrono::seconds(10)).status().message,
                                StartsWith("helper status: ")));
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    for (int fd : peers) {
        // Every released call is answered on its own connection, with 3 as the first element of
        // its reply.
        EXPECT_EQ(json::parse(receiveFrame(fd), nullptr, false).value("reply", json())[0], 3);
        ::close(fd);
    }
}

TEST_F(ListenerTest, RefusedOrFailedConnectionsAreClosed) {
    struct Refusing : ServiceListenerDelegate {
        bool shouldAcceptNewConnection(ServiceListener&, ServiceConnection&) override { return false; }
    } refusing;
    struct Failing : ServiceListenerDelegate {
        bool shouldAcceptNewConnection(ServiceListener&, ServiceConnection& connection) override {
            // resume is called with nothing exported on the connection, so the connection refuses
            // the call itself, even though the delegate accepted it.
            connection.resume();  // nothing exported: refused by the connection itself
            return true;
        }
    } failing;
    const std::string request =
        Framing::encode({{"id", 1}, {"selector", AXInsertServicing::statusSelector}, {"arguments", json::array()}});
    for (ServiceListenerDelegate* closer : std::initializer_list<ServiceListenerDelegate*>{&refusing, &failing}) {
        std::promise<void> swapped;
        // The delegate is swapped on the io thread, where the listener's handlers run. The promise
        // makes the test wait until the swap has happened before it connects.
        asio::post(io, [&] {
            listener->setDelegate(closer);
            swapped.set_value();
        });
        swapped.get_future().wait();
        EXPECT_TRUE(closesWithoutReply(request));
    }
    std::promise<void> restored;
    asio::post(io, [&] {
        // The real delegate is restored the same way, before the final status call shows the
        // listener still serves.
        listener->setDelegate(&this->delegate);
        restored.set_value();
    });
    restored.get_future().wait();
    EXPECT_THAT(HelperClient(socketPath).status().message, StartsWith("helper status: "));
}

TEST_F(ListenerTest, InvalidatingRemovesTheSocket) {
    // invalidate is posted to the io thread like every other listener change, and removes the
    // socket file some time after.
    asio::post(io, [this] { listener->invalidate(); });
    testsupport::waitUntil([&] { return !std::filesystem::exists(socketPath); });
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    // With the file gone, constructing a client throws ServiceClientError.
    EXPECT_THROW(HelperClient{socketPath}, ServiceClientError);
}

TEST_F(ListenerTest, APeerOfAnotherUserGetsNoService) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Let the other user reach the socket, so that only the peer check stands in the way.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath.parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath.c_str(), 0777), 0);
    const std::string request =
        Framing::encode({{"id", 1}, {"selector", AXInsertServicing::statusSelector}, {"arguments", json::array()}});

    // The other user may be kept out of a folder above the socket, such as a private TMPDIR.
    constexpr int cannotReach = 20;
    // The child drops to another uid and connects, while the parent only reads its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only plain system calls here: the parent has other threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        const int fd = ServiceSocket::connectTo(socketPath);
        // EACCES means a folder above the socket is closed to the other user, which is reported
        // separately so the test can be skipped.
        if (fd < 0) ::_exit(errno == EACCES ? cannotReach : 11);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        pollfd entry{fd, POLLIN, 0};
        // Exit codes: 0 means closed without a reply, 12 means no answer within 5 s, and 13 means
        // a reply byte arrived. _exit skips the test framework's cleanup in the forked child.
        if (::poll(&entry, 1, 5000) != 1) ::_exit(12);
        char byte = 0;
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 13);  // closed without a reply
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotReach) {
        GTEST_SKIP() << "another user cannot reach " << socketPath.string()
                     << " (a folder above it is closed to others, such as a private TMPDIR)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // After refusing the other user, the service still answers this user's call.
    HelperClient client(socketPath);
    EXPECT_THAT(client.status().message, StartsWith("helper status: "));
}

}  // namespace
}  // namespace TextDropHelper::testing
