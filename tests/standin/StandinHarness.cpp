#include "StandinHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace standintest {

namespace {

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

StartGate::StartGate() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
}

StartGate::~StartGate() {
    release();
    ::close(readEnd_);
}

void StartGate::release() {
    if (writeEnd_ >= 0) ::close(writeEnd_);
    writeEnd_ = -1;
}

void StartGate::waitInChild() const {
    // End of file comes once no process holds the write end: ours goes first.
    ::close(writeEnd_);
    char byte = 0;
    ssize_t n = 0;
    while ((n = ::read(readEnd_, &byte, 1)) != 0) {
        if (n < 0 && errno != EINTR) break;
    }
}

StandinProcess::StandinProcess(const std::string& logFolder, const LaunchOptions& options)
    : stdoutPath_(logFolder + "/stdout.log"), stderrPath_(logFolder + "/stderr.log") {
    std::vector<std::string> arguments{options.executable.empty() ? PALAVOX_STANDIN_EXECUTABLE : options.executable};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment;
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) throw std::runtime_error("cannot create log files");

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        if (options.user) {
            if (::setgid(*options.user) != 0 || ::setuid(*options.user) != 0) ::_exit(126);
        }
        // Never outlive the test process, even when it aborts.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(125);
        if (options.gate) options.gate->waitInChild();
        if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0) ::_exit(124);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

StandinProcess::~StandinProcess() {
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool StandinProcess::waitUntilListening(const std::string& socketPath, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitForExit(0ms)) return false;
        RawConnection probe(socketPath);
        if (probe.connected()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::optional<int> StandinProcess::waitForExit(std::chrono::milliseconds limit) {
    if (exitStatus_) return exitStatus_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

void StandinProcess::signal(int number) {
    if (!exitStatus_) ::kill(pid_, number);
}

std::string StandinProcess::standardOutput() const { return testsupport::readFile(stdoutPath_); }
std::string StandinProcess::standardError() const { return testsupport::readFile(stderrPath_); }

json Reply::bodyJSON() const { return json::parse(body, nullptr, false); }

RawConnection::RawConnection(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string RawConnection::receiveAll() {
    std::string received;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

std::string requestBytes(const std::string& method, const std::string& target, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    return out + "\r\n" + body;
}

Reply parseReply(const std::string& raw) {
    Reply reply;
    reply.raw = raw;
    std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return reply;
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    if (line.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(line.c_str() + 9);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers[lower(line.substr(0, colon))] = value;
    }
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

Reply roundTrip(const std::string& socketPath, const std::string& rawRequest) {
    RawConnection connection(socketPath);
    if (!connection.connected() || !connection.send(rawRequest)) return {};
    return parseReply(connection.receiveAll());
}

void StandinTest::TearDown() {
    if (process_) {
        // Every test ends with a clean stop: exit status 0 (a sanitizer report would change it)
        // and nothing written on standard output.
        process_->signal(SIGTERM);
        EXPECT_EQ(process_->waitForExit(10s), 0) << process_->standardError();
        EXPECT_EQ(process_->standardOutput(), "");
    }
}

void StandinTest::start(std::map<std::string, std::string> environment) {
    environment.emplace("PALAVOX_SOCKET", socketPath_);
    environment.emplace("PALAVOX_STANDIN_JOB_MS", "300");
    process_ = std::make_unique<StandinProcess>(folder_.path().string(), LaunchOptions{environment, {}, {}});
    ASSERT_TRUE(process_->waitUntilListening(socketPath_)) << process_->standardError();
}

Reply StandinTest::get(const std::string& target) { return roundTrip(socketPath_, requestBytes("GET", target)); }

Reply StandinTest::send(const std::string& method, const std::string& target, const json& body) {
    return sendRaw(method, target, body.dump(), {{"Content-Type", "application/json"}});
}

Reply StandinTest::sendRaw(const std::string& method, const std::string& target, const std::string& body,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    return roundTrip(socketPath_, requestBytes(method, target, body, headers));
}

Reply StandinTest::upload(const std::string& filename, const std::string& bytes,
                          const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
    std::vector<std::pair<std::string, std::string>> headers{{"X-Palavox-Filename", filename}};
    headers.insert(headers.end(), extraHeaders.begin(), extraHeaders.end());
    return sendRaw("POST", "/api/v1/transcriptions", bytes, headers);
}

std::vector<json> StandinTest::pollJob(const std::string& statusPath, std::chrono::milliseconds pause) {
    std::vector<json> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        Reply reply = get(statusPath);
        EXPECT_EQ(reply.status, 200) << reply.raw;
        if (reply.status != 200) break;
        seen.push_back(reply.bodyJSON());
        const std::string status = seen.back().value("status", "");
        if (status != "pending" && status != "running") break;
        std::this_thread::sleep_for(pause);
    }
    return seen;
}

}  // namespace standintest
