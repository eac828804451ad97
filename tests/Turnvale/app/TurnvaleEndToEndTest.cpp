// Starts the real turnvale executable on a fixture, hands a second file over
// from a second launch, asks it to quit with SIGTERM and checks that it exits
// cleanly and leaves no staging folder behind.

#include "tests/support/HeldThread.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kFixtures = fs::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated";
const std::string kScript = std::string(TURNVALE_SOURCE_DIR) + "/scripts/pulse-null-sink";

// Runs a shell command and returns its standard output and exit status.
std::pair<std::string, int> capture(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    std::array<char, 4096> buffer{};
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), count);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The PulseAudio server string of a running server, if one answers.
std::optional<std::string> pulseServer()
{
    const auto [output, status] = capture("timeout 5 pactl info 2>/dev/null");
    if (status != 0)
        return std::nullopt;
    const std::string key = "Server String: ";
    const auto at = output.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    const auto end = output.find('\n', at);
    return output.substr(at + key.size(), end - at - key.size());
}

using testsupport::ScratchFolder;

// One turnvale process with its standard output on a pipe.
class Program {
public:
    Program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        std::vector<std::string> args{TURNVALE_EXECUTABLE};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = environment;
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // A test killed midway takes the program with it.
        pid_ = testsupport::forkEndingWithThisProcess([&] {
            if (::dup2(fds[1], STDOUT_FILENO) < 0)
                ::_exit(127);
            ::execve(TURNVALE_EXECUTABLE, argv.data(), envp.data());
        });
        ::close(fds[1]);
        out_ = fds[0];
        if (pid_ == 0)
            throw std::runtime_error("fork failed");
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~Program()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        if (pidfd_ >= 0)
            ::close(pidfd_);
    }

    // Reads standard output until a line contains `needle`; false at the deadline or EOF.
    bool waitForLine(const std::string& needle, std::chrono::seconds limit)
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                lines_.push_back(line);
                if (line.find(needle) != std::string::npos)
                    return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0)
                continue;
            char buffer[4096];
            const ssize_t count = ::read(out_, buffer, sizeof buffer);
            if (count <= 0)
                return false;
            pending_.append(buffer, static_cast<std::size_t>(count));
        }
    }

    // Waits for the process to end; its wait status, or none at the deadline.
    std::optional<int> waitForExit(std::chrono::seconds limit)
    {
        pollfd fd{pidfd_, POLLIN, 0};
        if (pidfd_ < 0 || ::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0)
            return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return std::nullopt;
        exited_ = true;
        return status;
    }

    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int pidfd_ = -1;
    bool exited_ = false;
    std::string pending_;
    std::vector<std::string> lines_;
};

// Every folder in the staging root is a staging folder, named by its session.
std::vector<std::string> stagingFolders(const fs::path& cacheHome)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cacheHome / "Turnvale", error))
        if (entry.is_directory(error))
            names.push_back(entry.path().filename().string());
    return names;
}

// Knocks on the running program's hand-over socket, one knock after another, with a
// message it turns away (no hand-over's magic number), which its main thread reads and
// closes at once: how long a knock waits for that is how long the main thread was kept
// from its events, less what the machine kept it or the knocking thread waiting for a
// processor (testsupport::heldThreads).
class MainThreadKnocks {
public:
    MainThreadKnocks(const fs::path& socket, pid_t program)
    {
        const std::vector<std::string> threads{testsupport::schedstatOf(), testsupport::schedstatOf(program, program)};
        thread_ = std::thread([this, socket, threads] {
            while (!stopped_.load()) {
                bool answered = false;
                const auto knock = testsupport::heldThreads(threads, [&] { answered = knockOn(socket); });
                if (!answered || !knock) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                ++answered_;
                if (!longest_ || knock->held > longest_->held)
                    longest_ = knock;
            }
        });
    }
    ~MainThreadKnocks() { stop(); }
    MainThreadKnocks(const MainThreadKnocks&) = delete;
    MainThreadKnocks& operator=(const MainThreadKnocks&) = delete;

    void stop()
    {
        stopped_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    // Once stopped: the knocks answered, and the one held longest.
    int answered() const { return answered_; }
    const std::optional<testsupport::HeldFor>& longest() const { return longest_; }

private:
    // Whether the program read the knock and closed it within 10 s.
    static bool knockOn(const fs::path& socket)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
        const char notAHandOver[8] = {}; // magic number and length, both 0
        bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
            && ::send(fd, notAHandOver, sizeof notAHandOver, MSG_NOSIGNAL) == sizeof notAHandOver;
        pollfd closed{fd, POLLIN, 0};
        char byte = 0;
        answered = answered && ::poll(&closed, 1, 10000) > 0 && ::recv(fd, &byte, 1, 0) <= 0;
        ::close(fd);
        return answered;
    }

    std::atomic<bool> stopped_{false};
    int answered_ = 0;
    std::optional<testsupport::HeldFor> longest_;
    std::thread thread_;
};

// Waits, within 30 s, for the instance's window to settle: no knock held its main thread
// 20 ms in a stretch of 300 ms. An open goes on painting its waveforms as they come (some
// 40 ms a paint in a release build, more on a busy machine), which is not the hand-over's.
void settle(const Program& app, const fs::path& socket)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        MainThreadKnocks knocks(socket, app.pid());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        knocks.stop();
        if (knocks.longest() && knocks.longest()->held < std::chrono::milliseconds(20) * testsupport::kSanitizerSlowdown)
            return;
    }
    std::printf("the window did not settle within 30 s: the hand-over is knocked on as it is\n");
}

// A second launch with `file`: it hands the file to the running instance `app` and ends.
// The hand-over never holds the instance's main thread a quarter of a second, blocked or
// running, which a user sees as the window stalling: its socket is knocked on throughout,
// once the window has settled. The window's own work in it (taking the file, the paint
// of the opening state) takes some 40 ms on a quiet machine and up to three times that
// beside two busy loops a core, whose siblings slow each step; a wait on anything
// outside the process takes longer. A sanitizer's build runs three times slower.
void handOver(
    const Program& app, const fs::path& socket, const fs::path& file, const std::vector<std::string>& environment)
{
    constexpr auto kMostHeld = std::chrono::milliseconds(250) * testsupport::kSanitizerSlowdown;
    settle(app, socket);
    MainThreadKnocks knocks(socket, app.pid());
    Program secondLaunch({file.string()}, environment);
    const auto status = secondLaunch.waitForExit(std::chrono::seconds(60));
    knocks.stop();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    ASSERT_TRUE(knocks.longest().has_value()) << "the running instance answered no knock during the hand-over";
    const std::string held = testsupport::describedHeld(*knocks.longest());
    std::printf("handing %s over, %d knocks on the instance's socket; the longest %s\n", file.filename().c_str(),
        knocks.answered(), held.c_str());
    EXPECT_LT(knocks.longest()->held, kMostHeld)
        << "handing a document over held the instance's main thread: a knock on its socket " << held;
}

// SIGTERM, then a clean exit: the drain waits at most 10 s for the shutdown and
// 10 s for staging folders, the end of the process 10 s for background work.
void quitOnSigterm(Program& app)
{
    app.signal(SIGTERM);
    const auto status = app.waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "turnvale did not quit after SIGTERM";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

class TurnvaleEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = pulseServer();
        if (!server_) {
            // Started and stopped by this process itself, so stop finds its start.
            startedServer_ = testsupport::runProgram({kScript, "start"}).exitCode == 0;
            server_ = pulseServer();
        }
    }
    static void TearDownTestSuite()
    {
        if (startedServer_)
            testsupport::runProgram({kScript, "stop"});
    }

    // This process's environment with private runtime, cache and config
    // folders (made here, 0700) under `scratch`, the offscreen platform and the
    // null sink's server.
    static std::vector<std::string> environmentIn(const fs::path& scratch)
    {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) && entry.rfind("XDG_CACHE_HOME=", 0)
                && entry.rfind("XDG_CONFIG_HOME=", 0) && entry.rfind("QT_QPA_PLATFORM=", 0)
                && entry.rfind("PULSE_SERVER=", 0))
                environment.push_back(entry);
        }
        for (const char* name : {"run", "cache", "config"})
            EXPECT_EQ(::mkdir((scratch / name).c_str(), 0700), 0);
        environment.push_back("XDG_RUNTIME_DIR=" + (scratch / "run").string());
        environment.push_back("XDG_CACHE_HOME=" + (scratch / "cache").string());
        environment.push_back("XDG_CONFIG_HOME=" + (scratch / "config").string());
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        if (server_)
            environment.push_back("PULSE_SERVER=" + *server_);
        return environment;
    }

    static inline std::optional<std::string> server_;
    static inline bool startedServer_ = false;
};

TEST_F(TurnvaleEndToEnd, OpensHandsOverAndQuitsCleanlyOnSigterm)
{
    const fs::path first = kFixtures / "mc_turnover_25fps.aaf";
    const fs::path second = kFixtures / "pt_session_48k.aaf";
    if (!fs::exists(first) || !fs::exists(second))
        GTEST_SKIP() << "fixtures not found under " << kFixtures;

    ScratchFolder scratch;
    const fs::path runtime = scratch.path() / "run";
    const fs::path cache = scratch.path() / "cache";
    const std::vector<std::string> environment = environmentIn(scratch.path());
    if (!server_)
        std::cout << "[ NOTE     ] no PulseAudio null sink could be started: the opens are checked without an "
                     "output device, and the staging-folder check during the open is skipped\n";

    Program app({first.string()}, environment);
    ASSERT_TRUE(app.waitForLine("[TurnvaleOpen] open start file=mc_turnover_25fps.aaf", std::chrono::seconds(60)))
        << testing::PrintToString(app.lines());
    ASSERT_TRUE(app.waitForLine("[TurnvaleOpen] open total duration=", std::chrono::seconds(120)))
        << testing::PrintToString(app.lines());
    if (server_) {
        EXPECT_EQ(stagingFolders(cache).size(), 1u) << "the open document's audio is staged";
    }
    EXPECT_TRUE(fs::exists(runtime / "turnvale.sock"));

    // A second launch hands its file to the running instance and ends.
    ASSERT_NO_FATAL_FAILURE(handOver(app, runtime / "turnvale.sock", second, environment));
    ASSERT_TRUE(app.waitForLine("[TurnvaleOpen] open start file=pt_session_48k.aaf", std::chrono::seconds(60)))
        << testing::PrintToString(app.lines());
    ASSERT_TRUE(app.waitForLine("[TurnvaleOpen] open total duration=", std::chrono::seconds(120)))
        << testing::PrintToString(app.lines());

    ASSERT_NO_FATAL_FAILURE(quitOnSigterm(app));
    EXPECT_TRUE(stagingFolders(cache).empty()) << testing::PrintToString(stagingFolders(cache));
    EXPECT_FALSE(fs::exists(runtime / "turnvale.sock"));
}

// With the engine log on, its main-thread watchdog runs from the first load and is
// never stopped: it goes on posting to the main queue while the process ends, after
// the main loop, and the queue must not be freed under it. Quit after a load, and
// again: every quit ends cleanly.
TEST_F(TurnvaleEndToEnd, WithTheEngineLogOnEveryQuitAfterALoadEndsCleanly)
{
    const fs::path file = kFixtures / "pt_session_48k.aaf";
    if (!fs::exists(file))
        GTEST_SKIP() << "fixtures not found under " << kFixtures;
    constexpr int kQuits = 8;
    for (int quit = 0; quit < kQuits; ++quit) {
        SCOPED_TRACE("quit " + std::to_string(quit + 1));
        ScratchFolder scratch;
        std::vector<std::string> environment = environmentIn(scratch.path());
        environment.push_back("TURNVALE_RINGBUF_LOG=1");
        Program app({file.string()}, environment);
        ASSERT_TRUE(app.waitForLine("[TurnvaleRing] butler: initial fill done", std::chrono::seconds(120)))
            << testing::PrintToString(app.lines());
        ASSERT_NO_FATAL_FAILURE(quitOnSigterm(app));
    }
}

// A named pipe called x.aaf is refused at once, without waiting for a writer:
// the program stays usable (a hand-over then opens a real file) and quits on
// SIGTERM. It used to wait in the pipe's open for good, holding up every later
// open and the quit.
TEST_F(TurnvaleEndToEnd, ANamedPipeIsRefusedAndTheProgramStaysUsableAndQuits)
{
    const fs::path second = kFixtures / "pt_session_48k.aaf";
    if (!fs::exists(second))
        GTEST_SKIP() << "fixtures not found under " << kFixtures;
    ScratchFolder scratch;
    const fs::path pipe = scratch.path() / "x.aaf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::string> environment = environmentIn(scratch.path());

    Program app({pipe.string()}, environment);
    ASSERT_TRUE(app.waitForLine("[TurnvaleOpen] prewarm refused file=x.aaf: not a regular file: a named pipe (FIFO)",
                                std::chrono::seconds(60)))
        << testing::PrintToString(app.lines());
    ASSERT_NO_FATAL_FAILURE(handOver(app, scratch.path() / "run" / "turnvale.sock", second, environment));
    ASSERT_TRUE(app.waitForLine("[TurnvaleOpen] open start file=pt_session_48k.aaf", std::chrono::seconds(60)))
        << testing::PrintToString(app.lines());
    ASSERT_TRUE(app.waitForLine("[TurnvaleOpen] open total duration=", std::chrono::seconds(120)))
        << testing::PrintToString(app.lines());

    quitOnSigterm(app);
}

} // namespace
