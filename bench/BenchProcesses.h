/*
 * Starts helper programs with posix_spawnp, reads their output through a pipe, and builds a
 * throwaway sound server on top of that. Child owns the process and the read end of its pipe; its
 * destructor kills and reaps a process that terminate has not already reaped. PrivateSoundServer
 * looks its tools up with onPath, keeps the server as a long-lived Child and probes it through
 * runQuietly until it answers. Callers check ready() before using server() or hearsSound(), which
 * records the sink's monitor through another short-lived Child.
 */
#pragma once

// Child processes for the whole-program benches: programs on the PATH, a
// private scratch folder, a child with its output on a pipe, a private
// PulseAudio server with a 48 kHz null sink whose monitor can be listened to,
// and the figures over a bench's iterations.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScratchFolder.h"

// POSIX leaves it to the program to declare this variable itself.
extern char** environ;

namespace benchprocess {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Tries the folders in order, so the first match wins, as in a shell. An empty entry yields the
// bare program name, which is looked up in the current folder. An unset PATH falls back to the two
// usual system folders.
inline std::optional<fs::path> onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

using testsupport::ScratchFolder;

// A child process of this bench, optionally with its standard output on a pipe.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
        bool captureOutput = false, int passFd = -1)
    {
        // Both ends are close-on-exec, so the child keeps only the copy that dup2 makes as its
        // standard output.
        int fds[2] = {-1, -1};
        if (captureOutput && ::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (captureOutput)
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (passFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, passFd, passFd); // clears close-on-exec
        // The spawn call wants arrays of mutable char pointers ending in null, so the strings are
        // copied and the copies must outlive the call.
        std::vector<std::string> args = arguments;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = extraEnvironment;
        // Inherited variables are added unless the caller supplied the same name. With
        // "PULSE_RUNTIME_PATH=/x" passed in, an inherited PULSE_RUNTIME_PATH entry is dropped, so
        // the child sees one value. Matching on name plus "=" keeps PATH from matching PATHEXT.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string e(*entry);
            const auto name = e.substr(0, e.find('='));
            const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; });
            if (!replaced)
                env.push_back(e);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int error = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copy of the write end, or reads would never report end of
        // file after the child exits.
        if (captureOutput) {
            ::close(fds[1]);
            out_ = fds[0];
        }
        if (error != 0)
            throw std::runtime_error("cannot start " + arguments.front());
    }
    ~Child()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    // A copy would kill the same process and close the same descriptor a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The read end of its standard output (-1 when not captured).
    int outputFd() const { return out_; }

    // Reads standard output until a line contains `needle`.
    bool waitForLine(const std::string& needle, std::chrono::milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        // The buffer is searched before polling, since an earlier read may already hold the next
        // match. The match counts as soon as the needle itself has arrived, without waiting for
        // the line's end. Text up to and including it is dropped, so a later call finds only a
        // later occurrence. End of file gives false at once; without a captured output, poll
        // ignores the descriptor -1 and the call lasts until the limit.
        while (Clock::now() < deadline) {
            const auto at = buffer_.find(needle);
            if (at != std::string::npos) {
                buffer_.erase(0, at + needle.size());
                return true;
            }
            pollfd fd{out_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return false;
    }

    // Reads standard output for at most `bytes`, until `limit`.
    std::string readBytes(std::size_t bytes, std::chrono::milliseconds limit)
    {
        std::string data;
        const auto deadline = Clock::now() + limit;
        while (data.size() < bytes && Clock::now() < deadline) {
            pollfd fd{out_, POLLIN, 0};
            // Waiting in 50 ms slices lets the loop recheck the deadline while the child is
            // silent. The result may be shorter than asked for, on timeout or end of file.
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, std::min(sizeof chunk, bytes - data.size()));
            if (n <= 0)
                break;
            data.append(chunk, static_cast<std::size_t>(n));
        }
        return data;
    }

    // Asks with SIGTERM and polls every 10 ms for the exit. On false the child is still unreaped,
    // and the destructor then uses SIGKILL.
    bool terminate(std::chrono::milliseconds limit)
    {
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // Once reaped, the process id may be reused by the system, so the destructor must
                // not signal it.
                exited_ = true;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

// Blocks without a time limit until the program ends. An exit code of 3 returns 3, death by a
// signal returns -1, and a program that cannot be started throws from Child.
inline int runQuietly(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    Child child(arguments, environment);
    int status = 0;
    ::waitpid(child.pid(), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scratch folder for the whole run.
inline const fs::path& runScratchFolder()
{
    // Created on the first call and kept until the program exits, so the returned reference stays
    // valid throughout.
    static const ScratchFolder folder("turnvale-bench");
    return folder.path();
}

// Figures over a bench's iterations.
inline double median(std::vector<double> values)
{
    // Taken by value because sorting reorders it. {3, 1, 2} gives 2, {1, 2, 3, 10} gives (2 + 3) /
    // 2 = 2.5, and no values give 0.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// A PulseAudio server of the bench's own with the null sink "bench_null" at
// 48 kHz, for the whole run; its socket lies in a private runtime folder.
class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        for (const char* tool : {"pulseaudio", "pactl", "parec"})
            if (!onPath(tool)) {
                whyNot_ = std::string(tool) + " not found";
                return;
            }
        const fs::path socket = runtime_ / "native";
        server_ = "unix:" + socket.string();
        // Staying in the foreground makes the spawned process the server itself, so pid() and the
        // destructor's kill reach it. "-n" skips the default startup script, leaving just the two
        // modules named here, and a negative idle time stops it from quitting when no client is
        // connected.
        pulse_ = std::make_unique<Child>(
            std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                "--load=module-null-sink sink_name=bench_null rate=48000",
                "--load=module-native-protocol-unix socket=" + socket.string()},
            std::vector<std::string>{"PULSE_RUNTIME_PATH=" + runtime_.path().string()});
        // A started process does not yet accept clients, so pactl is run against the socket until
        // it succeeds, for up to ten seconds.
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            if (runQuietly({"pactl", "--server=" + server_, "info"}, {}) == 0) {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        whyNot_ = "the private PulseAudio server did not start";
    }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool ready() const { return ready_; }
    const std::string& whyNot() const { return whyNot_; }
    // For PULSE_SERVER.
    const std::string& server() const { return server_; }
    const fs::path& runtimeFolder() const { return runtime_.path(); }
    // The server's process (0 when it did not start), for benches that stall it.
    pid_t pid() const { return pulse_ ? pulse_->pid() : 0; }

    // Whether the null sink hears something now (half a second of its monitor).
    bool hearsSound() const
    {
        Child record({"parec", "--server=" + server_, "--device=bench_null.monitor", "--format=s16le", "--rate=48000",
                         "--channels=2", "--raw"},
            {}, true);
        // Half a second is 48000 frames × 2 channels × 2 bytes / 2 = 96000 bytes. The three-second
        // limit leaves room for parec to start and connect.
        const std::string data = record.readBytes(48000 * 4 / 2, 3000ms);
        int peak = 0;
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            // Samples are little-endian. The unsigned casts stop a low byte of 0x80 or more from
            // sign-extending over the high byte: 0x9C, 0xFF becomes 0xFF9C, which is -100.
            const auto sample = static_cast<std::int16_t>(
                static_cast<std::uint8_t>(data[i]) | (static_cast<std::uint8_t>(data[i + 1]) << 8));
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        // The peak must exceed 100 out of 32768, so the -100 above does not count as sound but
        // -101 would. No data leaves the peak at 0.
        return peak > 100;
    }

private:
    // Declared before pulse_ so that it is destroyed after it: the server is killed and reaped
    // while its runtime folder object still exists.
    ScratchFolder runtime_{"turnvale-bench"};
    std::unique_ptr<Child> pulse_;
    std::string server_;
    std::string whyNot_;
    bool ready_ = false;
};

} // namespace benchprocess
