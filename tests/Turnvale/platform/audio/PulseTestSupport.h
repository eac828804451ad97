#pragma once

// PulseAudio for the device tests: a private server one test may own, a scope
// that points this process's clients at a server, a recorder of a sink's
// monitor, and the server's own counts of what it lost. The programs they start
// end with the test process, however it ends.

#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/OutputTestSeam.h"
#include "tests/support/HeldThread.h"
#include "tests/support/RunProgram.h"
#include "tests/support/SocketScratchFolder.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace turnvale::test {

// The device tests judge what the output plays, not the window: each waits for a server
// that answers to open the output as long as a busy machine takes. The tests that judge
// the window put the window's bound back (WindowOpeningWait).
inline const bool deviceTestsWaitForTheOutput = [] {
    OutputTestSeam::setOpeningWait(std::chrono::seconds(10));
    return true;
}();

// Another bound on the output's opening, for one test: the window's, unless given.
class OpeningWait {
public:
    explicit OpeningWait(std::chrono::milliseconds wait = kOutputOpeningWait) : before_(OutputTestSeam::openingWait())
    {
        OutputTestSeam::setOpeningWait(wait);
    }
    ~OpeningWait() { OutputTestSeam::setOpeningWait(before_); }
    OpeningWait(const OpeningWait&) = delete;
    OpeningWait& operator=(const OpeningWait&) = delete;

private:
    std::chrono::milliseconds before_;
};
using WindowOpeningWait = OpeningWait;

// The connection queue of a stopped server ("unix:PATH") filled, as the clients that
// kept asking a server that stood for a minute or more fill it: connections it has not
// taken are opened without waiting until the kernel refuses one for want of room
// (EAGAIN). They stay queued while this lives.
class FullConnectionQueue {
public:
    explicit FullConnectionQueue(const std::string& server)
    {
        const std::string path = server.rfind("unix:", 0) == 0 ? server.substr(5) : server;
        const sockaddr_un address = testsupport::unixSocketAddress(path);
        // A server that takes connections would take this many without filling.
        constexpr std::size_t kMost = 4096;
        while (taken_.size() < kMost) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                whyNot_ = std::string("no socket: ") + std::strerror(errno);
                return;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                taken_.push_back(fd);
                continue;
            }
            const int error = errno;
            ::close(fd);
            if (error == EAGAIN)
                return;
            whyNot_ = "connecting to " + path + " failed with " + std::strerror(error) + " after "
                + std::to_string(taken_.size()) + " connections, not for a full queue";
            return;
        }
        whyNot_ = "the server took " + std::to_string(kMost) + " connections without its queue filling (it answers)";
    }
    ~FullConnectionQueue()
    {
        for (const int fd : taken_) ::close(fd);
    }
    FullConnectionQueue(const FullConnectionQueue&) = delete;
    FullConnectionQueue& operator=(const FullConnectionQueue&) = delete;

    // Empty once the queue is full; otherwise why not.
    const std::string& whyNot() const { return whyNot_; }
    // The connections it queued before the kernel refused one.
    std::size_t queued() const { return taken_.size(); }

private:
    std::vector<int> taken_;
    std::string whyNot_;
};

// How long a step kept the calling thread (the window's main thread) from its events,
// by the kernel's account of the thread's time (tests/support/HeldThread.h).
using testsupport::describedHeld;
using testsupport::HeldFor;
using testsupport::heldThread;

using testsupport::processEnded;
using testsupport::spawnProgram;

// Room for the longest socket path in a private server's folder: PipeWire's
// "pipewire-0-manager", PulseAudio's "runtime/pulse/native" (PipeWire's script puts
// its bus where D-Bus's shorter limit holds).
inline constexpr std::size_t kServerSocketRoom = 32;

// Runs its own PulseAudio server (a null sink at 48 kHz, or the rate asked, in 32-bit
// float, so what reaches it is kept bit for bit; private socket) for one test, so the
// test may kill it without disturbing the shared one. The sink never rewinds:
// when a stream that ran dry gets data again, a rewinding sink renders it over
// the silence it had rendered ahead, and its monitor, which has passed part of
// that silence on, records frames lost or garbled around the hole. Without
// rewinds the monitor records the hole as silence and then every frame after it.
//
// Of PipeWire's kind, it runs pipewire, wireplumber and pipewire-pulse as
// scripts/pipewire-null-sink starts them, in the folder as their runtime folder; its
// process is pipewire's, whose stall stalls the sink, and kill() ends them all.
// A test of what a desktop's sink does may have one that rewinds, as servers' sinks do
// by default.
class PrivatePulseServer {
public:
    enum class Start { now, later };
    enum class Kind { pulseaudio, pipewire };
    enum class Rewinds { never, allowed };

    // Start::later only reserves the socket path, so a client may be pointed at the
    // server before it exists.
    explicit PrivatePulseServer(Start when = Start::now, Kind kind = Kind::pulseaudio, Rewinds rewinds = Rewinds::never,
        unsigned int sinkRate = 48000)
        : kind_(kind), rewinds_(rewinds), sinkRate_(sinkRate)
    {
        server_ = "unix:" + (kind == Kind::pipewire ? scratch_ / "pulse" / "native" : scratch_ / "native").string();
        if (when == Start::now)
            start();
    }

    // The kind of the server this process's clients reach: a run against PipeWire
    // gets private servers of PipeWire too.
    static Kind defaultKind()
    {
        return testsupport::runProgram({"timeout", "5", "pactl", "info"}).output.find("on PipeWire")
                != std::string::npos
            ? Kind::pipewire
            : Kind::pulseaudio;
    }

    void start()
    {
        if (pid_ != 0)
            return;
        if (kind_ == Kind::pipewire) {
            startPipeWire();
            return;
        }
        std::vector<std::string> environment = {"PULSE_RUNTIME_PATH=" + scratch_.path().string()};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("PULSE_", 0) != 0)
                environment.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_ = spawnProgram(
            {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                "--load=module-null-sink sink_name=" + std::string(sinkName) + " rate=" + std::to_string(sinkRate_)
                    + " format=float32le channels=2" + (rewinds_ == Rewinds::never ? " norewinds=1" : ""),
                "--load=module-native-protocol-unix socket=" + (scratch_ / "native").string()},
            "/dev/null", envp.data());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ != 0 && !answers() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    ~PrivatePulseServer() { kill(); }

    bool answers() const
    {
        return testsupport::runProgram({"timeout", "5", "pactl", "--server=" + server_, "info"}).exitCode == 0;
    }

    void kill()
    {
        if (pid_ == 0)
            return;
        if (kind_ == Kind::pipewire) {
            // The server clients talk to goes first, as a crashed one would.
            for (const auto& [pid, name] : pipeWireProcesses())
                if (name == "pipewire-pulse")
                    ::kill(pid, SIGKILL);
            pipeWireScript("stop");
            pid_ = 0;
            return;
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    const std::string& server() const { return server_; }
    Kind kind() const { return kind_; }
    // Its folder: PipeWire's runtime folder, where PipeWire's own clients find it.
    const std::filesystem::path& folder() const { return scratch_.path(); }
    // The server's process (0 when it did not start), for tests that stall it.
    pid_t pid() const { return pid_; }
    static constexpr const char* sinkName = "turnvale_private";

    // Stops (SIGSTOP) every process that answers a client: PulseAudio's daemon, or
    // PipeWire's daemon and pipewire-pulse, so that nothing of the server can answer.
    // Empty once each is seen stopped; otherwise why the server is not stopped.
    // resumeAnswering() lets them all go on.
    std::string stopAnswering() { return stopped(answeringProcesses()); }
    void resumeAnswering()
    {
        for (pid_t process : answeringProcesses()) ::kill(process, SIGCONT);
    }
    // Stops (SIGSTOP) only the process whose stall stalls the sink (pid()): on PipeWire
    // pipewire-pulse still answers clients meanwhile, as while PipeWire's graph is held
    // up. Empty once it is seen stopped; otherwise why not. resumeTheSink() lets it go on.
    std::string stopTheSink() { return stopped(pid_ == 0 ? std::vector<pid_t>{} : std::vector<pid_t>{pid_}); }
    void resumeTheSink()
    {
        if (pid_ != 0)
            ::kill(pid_, SIGCONT);
    }

private:
    // Stops each process and waits to see it stopped: empty then, otherwise why not.
    static std::string stopped(const std::vector<pid_t>& processes)
    {
        if (processes.empty())
            return "the server has no process to stop (it did not start)";
        for (pid_t process : processes)
            ::kill(process, SIGSTOP);
        // The signal is delivered when the process is next scheduled: wait to see it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (pid_t process : processes) {
            while (!stoppedProcess(process)) {
                if (std::chrono::steady_clock::now() > deadline)
                    return "the server's process " + std::to_string(process) + " was not seen stopped within 5 s";
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return {};
    }

    testsupport::RunResult pipeWireScript(const std::string& command) const
    {
        return testsupport::runProgram({"env", "XDG_RUNTIME_DIR=" + scratch_.path().string(),
            std::string("TURNVALE_NULL_SINK=") + sinkName, "TURNVALE_NULL_SINK_RATE=" + std::to_string(sinkRate_),
            std::string(TURNVALE_SOURCE_DIR) + "/scripts/pipewire-null-sink", command});
    }

    // What the script started for this process, by ID and name.
    std::vector<std::pair<pid_t, std::string>> pipeWireProcesses() const
    {
        std::vector<std::pair<pid_t, std::string>> processes;
        std::ifstream record(scratch_ / ("turnvale-pipewire-null-sink." + std::to_string(::getpid()) + ".pid"));
        pid_t pid = 0;
        std::string token;
        while (record >> pid >> token) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            processes.emplace_back(pid, name);
        }
        return processes;
    }

    std::vector<pid_t> answeringProcesses() const
    {
        if (kind_ != Kind::pipewire)
            return pid_ == 0 ? std::vector<pid_t>{} : std::vector<pid_t>{pid_};
        std::vector<pid_t> processes;
        for (const auto& [pid, name] : pipeWireProcesses())
            if (name == "pipewire" || name == "pipewire-pulse")
                processes.push_back(pid);
        return processes;
    }

    // Stopped by a signal: the state letter after the command's closing parenthesis.
    static bool stoppedProcess(pid_t process)
    {
        std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
    }

    void startPipeWire()
    {
        if (pipeWireScript("start").exitCode != 0)
            return;
        for (const auto& [pid, name] : pipeWireProcesses())
            if (name == "pipewire")
                pid_ = pid;
    }

    testsupport::SocketScratchFolder scratch_{"turnvale-pulse", kServerSocketRoom};
    Kind kind_;
    Rewinds rewinds_;
    unsigned int sinkRate_;
    std::string server_;
    pid_t pid_ = 0;
};

// Runs a private PipeWire server (pipewire, wireplumber and pipewire-pulse, as
// scripts/pipewire-null-sink starts them, in a runtime folder of its own, with the
// null sink turnvale_null as the default) for one test. Its PulseAudio socket is
// server(); run() runs a PipeWire tool against it. The daemons end with the test
// process, however it ends.
class PrivatePipeWireServer {
public:
    PrivatePipeWireServer()
    {
        if (testsupport::runProgram({"sh", "-c", "command -v pipewire"}).exitCode != 0) {
            whyNot_ = "pipewire is not installed";
            return;
        }
        if (run({script(), "start"}).exitCode != 0)
            whyNot_ = "a private PipeWire server could not be started (scripts/pipewire-null-sink start failed)";
    }
    ~PrivatePipeWireServer() { run({script(), "stop"}); }
    PrivatePipeWireServer(const PrivatePipeWireServer&) = delete;
    PrivatePipeWireServer& operator=(const PrivatePipeWireServer&) = delete;

    // Empty when it answers; otherwise why not.
    const std::string& whyNot() const { return whyNot_; }
    std::string server() const { return "unix:" + (runtime_ / "pulse" / "native").string(); }

    // Runs a program with this server's runtime folder.
    testsupport::RunResult run(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> command = {"env", "XDG_RUNTIME_DIR=" + runtime_.path().string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return testsupport::runProgram(command);
    }

private:
    static std::string script() { return std::string(TURNVALE_SOURCE_DIR) + "/scripts/pipewire-null-sink"; }

    testsupport::SocketScratchFolder runtime_{"turnvale-pipewire", kServerSocketRoom};
    std::string whyNot_;
};

// Stands between this process's clients and a server ("unix:PATH" of the server's
// native socket) and holds back one command, or the server's answers to it, while
// told to: the answers to the playback streams' timing requests, say, so that the
// clients see their streams' timing go stale while everything else (the server's
// requests for data, its underflow notices) arrives as ever; or the requests for a
// new stream, as a server too busy to read them. The clients are pointed at it with
// server(); shared memory is turned off for them (a proxy passes no descriptors), so
// the sound goes through the socket.
class ProtocolHolder {
public:
    // The commands, as the protocol numbers them.
    static constexpr std::uint32_t createPlaybackStream = 3;
    static constexpr std::uint32_t getPlaybackLatency = 14;
    enum class Hold { answers, commands };

    ProtocolHolder(const std::string& server, std::uint32_t command, Hold what)
        : command_(command), holdCommands_(what == Hold::commands)
    {
        target_ = server.rfind("unix:", 0) == 0 ? server.substr(5) : server;
        targetAddress_ = testsupport::unixSocketAddress(target_);
        const std::string path = (scratch_ / "native").string();
        const sockaddr_un address = testsupport::unixSocketAddress(path);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(listener_, 16) != 0)
            return;
        std::ofstream(scratch_ / "client.conf") << "autospawn = no\nenable-shm = no\nenable-memfd = no\n";
        server_ = "unix:" + path;
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~ProtocolHolder()
    {
        ending_.store(true);
        if (acceptor_.joinable())
            acceptor_.join();
        for (std::thread& pair : pairs_) pair.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    ProtocolHolder(const ProtocolHolder&) = delete;
    ProtocolHolder& operator=(const ProtocolHolder&) = delete;

    // Empty when the proxy could not listen.
    const std::string& server() const { return server_; }
    // A client configuration without shared memory, for PULSE_CLIENTCONFIG.
    std::string clientConfig() const { return (scratch_ / "client.conf").string(); }

    // From now on the commands or answers wait until released; release() sends those held.
    void hold() { holding_.store(true); }
    void release() { holding_.store(false); }
    // Commands or answers held back so far, and passed on unheld, in all.
    std::uint64_t heldReplies() const { return held_.load(); }
    std::uint64_t passedReplies() const { return passed_.load(); }

    // What passed through, as the server and the clients said it: the underflow notices
    // the server sent (when each passed), and of the sound the clients wrote (stereo
    // float, the right channel a frame's number as NumberedSource gives it), the frames
    // that did not go on from the number before (silence aside) and where written
    // anywhere but straight after what was written before. And the write and read
    // indexes of each answer to a timing request (with `command` that request), the
    // latest apart; and each length (bytes) a client asked of a playback stream, as it
    // created one or set its buffer.
    // Each timing answer also says when the server read its indexes (its own clock, in
    // microseconds), and the last number written before it passed: where the stream
    // stood in the numbers when the server answered.
    struct Timing {
        std::chrono::steady_clock::time_point at;
        std::int64_t writeIndex = 0;
        std::int64_t readIndex = 0;
        std::int64_t serverMicros = 0;
        std::uint64_t afterNumber = 0;
    };
    struct Observed {
        std::vector<std::chrono::steady_clock::time_point> underflowNotices;
        // Of each underflow notice in turn, the last number written before it passed, and
        // whether it was for the stream the client asked for last (not one it had
        // replaced by asking for another before the notice passed).
        std::vector<std::uint64_t> underflowNoticesAfter;
        std::vector<bool> underflowNoticesOfTheLatestStream;
        // And the frames the server had asked of that stream by then (as it created it,
        // and in its requests since) that had not yet passed written: all a client that
        // writes no more than it is asked for may still write before it hears the notice.
        std::vector<std::uint64_t> underflowNoticesAskedAhead;
        std::uint64_t soundFrames = 0;
        std::uint64_t lastNumber = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> numberJumps; // from, to
        std::uint64_t seekingWrites = 0;
        std::int64_t readIndex = 0;
        std::int64_t writeIndex = 0;
        std::vector<Timing> timings;
        std::vector<std::uint32_t> askedLengths;
    };
    Observed observed() const
    {
        std::lock_guard lock(observedMutex_);
        return observed_;
    }

private:
    static constexpr std::uint32_t kReply = 2;
    static constexpr std::uint32_t kSetPlaybackBuffer = 72;
    static constexpr std::uint32_t kRequest = 61;
    static constexpr std::uint32_t kUnderflow = 63;
    static constexpr std::size_t kDescriptorBytes = 20;
    static constexpr std::uint32_t kControlChannel = 0xffffffffu;

    // One direction of one connection: bytes in, whole frames out.
    struct Stream {
        std::string pending;
        // The command and tag of the frame at the front, when it is a control packet.
        std::optional<std::pair<std::uint32_t, std::uint32_t>> frontCommand() const
        {
            if (pending.size() < kDescriptorBytes + 10 || word(4) != kControlChannel || pending[kDescriptorBytes] != 'L'
                || pending[kDescriptorBytes + 5] != 'L')
                return std::nullopt;
            return std::make_pair(word(kDescriptorBytes + 1), word(kDescriptorBytes + 6));
        }
        // The big-endian word at a byte of the pending data.
        std::uint32_t word(std::size_t at) const
        {
            std::uint32_t value = 0;
            std::memcpy(&value, pending.data() + at, 4);
            return ntohl(value);
        }
        std::size_t frontBytes() const
        {
            if (pending.size() < kDescriptorBytes)
                return 0;
            std::uint32_t length = 0;
            std::memcpy(&length, pending.data(), 4);
            const std::size_t whole = kDescriptorBytes + ntohl(length);
            return pending.size() >= whole ? whole : 0;
        }
    };

    static bool sendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    void acceptLoop()
    {
        while (!ending_.load()) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (server < 0
                || ::connect(server, reinterpret_cast<const sockaddr*>(&targetAddress_), sizeof(targetAddress_)) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            pairs_.emplace_back([this, client, server] { relay(client, server); });
        }
    }

    // A block of sound a client wrote (the descriptor and its bytes); `carry` keeps a
    // frame split between blocks.
    void observeWrite(const Stream& up, std::size_t whole, std::string& carry)
    {
        std::lock_guard lock(observedMutex_);
        // Offset 0, relative to the write index: straight after what went before.
        if (up.word(8) != 0 || up.word(12) != 0 || (up.word(16) & 0xffu) != 0)
            ++observed_.seekingWrites;
        carry.append(up.pending, kDescriptorBytes, whole - kDescriptorBytes);
        constexpr std::size_t kFrameBytes = 2 * sizeof(float);
        std::size_t at = 0;
        for (; at + kFrameBytes <= carry.size(); at += kFrameBytes) {
            float frame[2];
            std::memcpy(frame, carry.data() + at, kFrameBytes);
            if (frame[0] == 0.0f && frame[1] == 0.0f)
                continue;
            const auto number = static_cast<std::uint64_t>(std::llround(frame[1] * 8388608.0f));
            if (observed_.soundFrames > 0 && number != observed_.lastNumber + 1)
                observed_.numberJumps.emplace_back(observed_.lastNumber, number);
            observed_.lastNumber = number;
            ++observed_.soundFrames;
        }
        carry.erase(0, at);
    }

    // The length a client asks of a playback stream as it creates one (after the sample
    // spec, channel map, sink index and name, most, and whether corked) or sets its
    // buffer (after the stream's channel and most).
    void observeAskedLength(const Stream& up, std::size_t whole, std::uint32_t command)
    {
        std::size_t at = kDescriptorBytes + 10;
        const auto skip = [&](char tag, std::size_t bytes) {
            if (at + bytes > whole || up.pending[at] != tag)
                return false;
            at += bytes;
            return true;
        };
        if (command == createPlaybackStream) {
            if (!skip('a', 7) || at + 2 > whole || up.pending[at] != 'm')
                return;
            at += 2 + static_cast<std::uint8_t>(up.pending[at + 1]);
            if (!skip('L', 5))
                return;
            if (at < whole && up.pending[at] == 't') {
                const std::size_t end = up.pending.find('\0', at + 1);
                if (end == std::string::npos || end >= whole)
                    return;
                at = end + 1;
            } else if (!skip('N', 1)) {
                return;
            }
            if (!skip('L', 5) || at >= whole || (up.pending[at] != '0' && up.pending[at] != '1'))
                return;
            ++at;
        } else if (!skip('L', 5) || !skip('L', 5)) {
            return;
        }
        if (at + 5 > whole || up.pending[at] != 'L')
            return;
        std::lock_guard lock(observedMutex_);
        observed_.askedLengths.push_back(up.word(at + 1));
    }

    // An answer to a timing request: after the command and tag, the sink's and the
    // source's latency, whether playing, two times, then the write and read indexes.
    void observeTiming(const Stream& down, std::size_t whole)
    {
        constexpr std::size_t kWriteIndexAt = kDescriptorBytes + 10 + 9 + 9 + 1 + 9 + 9;
        constexpr std::size_t kServerTimeAt = kWriteIndexAt - 9;
        if (whole < kWriteIndexAt + 18 || down.pending[kWriteIndexAt] != 'r' || down.pending[kWriteIndexAt + 9] != 'r'
            || down.pending[kServerTimeAt] != 'T')
            return;
        const auto index = [&](std::size_t at) {
            return static_cast<std::int64_t>((std::uint64_t{down.word(at)} << 32) | down.word(at + 4));
        };
        std::lock_guard lock(observedMutex_);
        observed_.writeIndex = index(kWriteIndexAt + 1);
        observed_.readIndex = index(kWriteIndexAt + 10);
        const std::int64_t serverMicros =
            std::int64_t{down.word(kServerTimeAt + 1)} * 1'000'000 + std::int64_t{down.word(kServerTimeAt + 5)};
        observed_.timings.push_back({std::chrono::steady_clock::now(), observed_.writeIndex, observed_.readIndex,
            serverMicros, observed_.lastNumber});
    }

    void relay(int client, int server)
    {
        std::string carry;
        Stream up;
        Stream down;
        std::vector<std::uint32_t> tags;
        // The streams the client asked for, in turn: by the request's tag until the
        // server answers with the stream's channel.
        std::map<std::uint32_t, std::uint64_t> streamAsked;
        std::map<std::uint32_t, std::uint64_t> streamOfChannel;
        std::uint64_t streamsAsked = 0;
        // By a stream's channel: the bytes the server has asked of it so far, and those
        // passed written to it.
        std::map<std::uint32_t, std::uint64_t> askedBytes;
        std::map<std::uint32_t, std::uint64_t> writtenBytes;
        std::vector<std::string> heldBack;
        std::vector<std::string> heldUp;
        char chunk[65536];
        bool open = true;
        while (open && !ending_.load()) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 5) < 0)
                break;
            for (int side = 0; side < 2 && open; ++side) {
                if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t got = ::recv(fds[side].fd, chunk, sizeof(chunk), 0);
                if (got <= 0) {
                    open = false;
                    break;
                }
                (side == 0 ? up : down).pending.append(chunk, static_cast<std::size_t>(got));
            }
            for (std::size_t whole; open && (whole = up.frontBytes()) > 0; up.pending.erase(0, whole)) {
                if (up.word(4) != kControlChannel) {
                    writtenBytes[up.word(4)] += whole - kDescriptorBytes;
                    observeWrite(up, whole, carry);
                }
                if (const auto command = up.frontCommand();
                    command && (command->first == createPlaybackStream || command->first == kSetPlaybackBuffer))
                    observeAskedLength(up, whole, command->first);
                if (const auto command = up.frontCommand(); command && command->first == createPlaybackStream)
                    streamAsked[command->second] = ++streamsAsked;
                if (const auto command = up.frontCommand(); command && command->first == command_) {
                    if (holdCommands_) {
                        if (holding_.load()) {
                            heldUp.push_back(up.pending.substr(0, whole));
                            held_.fetch_add(1);
                            continue;
                        }
                        passed_.fetch_add(1);
                    } else {
                        tags.push_back(command->second);
                    }
                }
                open = sendAll(server, up.pending.data(), whole);
            }
            for (std::size_t whole; open && (whole = down.frontBytes()) > 0; down.pending.erase(0, whole)) {
                const auto command = down.frontCommand();
                // A channel follows the command and tag, in a reply to a stream's
                // creation and in an underflow notice.
                const auto channel = [&]() -> std::optional<std::uint32_t> {
                    if (whole < kDescriptorBytes + 15 || down.pending[kDescriptorBytes + 10] != 'L')
                        return std::nullopt;
                    return down.word(kDescriptorBytes + 11);
                };
                // The bytes a word tagged 'L' at `at` of the frame holds, if it is one.
                const auto wordAt = [&](std::size_t at) -> std::optional<std::uint32_t> {
                    if (whole < at + 5 || down.pending[at] != 'L')
                        return std::nullopt;
                    return down.word(at + 1);
                };
                if (command && command->first == kReply)
                    if (const auto asked = streamAsked.find(command->second); asked != streamAsked.end()) {
                        if (const auto created = channel()) {
                            streamOfChannel[*created] = asked->second;
                            // After the channel, the stream's index and what the server
                            // asks of it first.
                            if (const auto first = wordAt(kDescriptorBytes + 20)) {
                                askedBytes[*created] = *first;
                                writtenBytes[*created] = 0;
                            }
                        }
                        streamAsked.erase(asked);
                    }
                if (command && command->first == kRequest)
                    if (const auto of = channel(); of)
                        if (const auto bytes = wordAt(kDescriptorBytes + 15))
                            askedBytes[*of] += *bytes;
                if (command && command->first == kUnderflow) {
                    const auto of = channel();
                    const auto stream = of ? streamOfChannel.find(*of) : streamOfChannel.end();
                    std::lock_guard lock(observedMutex_);
                    observed_.underflowNotices.push_back(std::chrono::steady_clock::now());
                    observed_.underflowNoticesAfter.push_back(observed_.lastNumber);
                    observed_.underflowNoticesOfTheLatestStream.push_back(
                        stream != streamOfChannel.end() && stream->second == streamsAsked);
                    const std::uint64_t asked = of ? askedBytes[*of] : 0;
                    const std::uint64_t written = of ? writtenBytes[*of] : 0;
                    observed_.underflowNoticesAskedAhead.push_back(
                        asked > written ? (asked - written) / (2 * sizeof(float)) : 0);
                }
                const auto answer = command && command->first == kReply
                    ? std::find(tags.begin(), tags.end(), command->second)
                    : tags.end();
                if (answer != tags.end()) {
                    tags.erase(answer);
                    if (command_ == getPlaybackLatency)
                        observeTiming(down, whole);
                    if (holding_.load()) {
                        heldBack.push_back(down.pending.substr(0, whole));
                        held_.fetch_add(1);
                        continue;
                    }
                    passed_.fetch_add(1);
                }
                open = sendAll(client, down.pending.data(), whole);
            }
            if (!holding_.load()) {
                for (const std::string& command : heldUp)
                    open = open && sendAll(server, command.data(), command.size());
                for (const std::string& reply : heldBack) open = open && sendAll(client, reply.data(), reply.size());
                heldUp.clear();
                heldBack.clear();
            }
        }
        ::close(client);
        ::close(server);
    }

    testsupport::SocketScratchFolder scratch_{"turnvale-proxy", std::string_view("native").size()};
    std::uint32_t command_;
    bool holdCommands_;
    std::string target_;
    sockaddr_un targetAddress_{};
    std::string server_;
    int listener_ = -1;
    std::atomic<bool> ending_{false};
    std::atomic<bool> holding_{false};
    std::atomic<std::uint64_t> held_{0};
    std::atomic<std::uint64_t> passed_{0};
    mutable std::mutex observedMutex_;
    Observed observed_;
    std::thread acceptor_;
    // Accept thread only, joined at the end.
    std::vector<std::thread> pairs_;
};

// Points this process's PulseAudio clients at another server for one scope.
class PulseServerOverride {
public:
    explicit PulseServerOverride(const std::string& server)
    {
        if (const char* previous = std::getenv("PULSE_SERVER"))
            saved_ = previous;
        ::setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~PulseServerOverride()
    {
        if (saved_)
            ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }
    PulseServerOverride(const PulseServerOverride&) = delete;
    PulseServerOverride& operator=(const PulseServerOverride&) = delete;

private:
    std::optional<std::string> saved_;
};

// What a recorder lost of what the sink played, in frames of its recording. A hole's
// frames are in the recording as silence of the same length, from `from` to `to`;
// frames the server skipped, or dropped for want of room, left nothing there, and lie
// somewhere from `from` to `to`. How many a drop took is the server's count; an
// overflow notice alone counts none.
struct RecorderLoss {
    enum class Kind { hole, skip, overflow };
    Kind kind = Kind::hole;
    std::size_t from = 0;
    std::size_t to = 0;
    std::optional<std::size_t> lostFrames;
    bool operator==(const RecorderLoss&) const = default;
};

// "a hole of 2048 frames at frame 96000 of the recording, " and the like.
inline std::string describedLosses(const std::vector<RecorderLoss>& losses)
{
    std::string text;
    for (const RecorderLoss& loss : losses) {
        const std::string count = loss.lostFrames ? std::to_string(*loss.lostFrames) : std::string();
        const std::string span = " from frame " + std::to_string(loss.from) + " to " + std::to_string(loss.to);
        if (loss.kind == RecorderLoss::Kind::hole)
            text += "a hole of " + count + " frames at frame " + std::to_string(loss.from);
        else if (loss.kind == RecorderLoss::Kind::skip)
            text += count + " frames skipped" + span;
        else if (loss.lostFrames)
            text += count + " frames dropped" + span;
        else
            text += "an overflow notice, no frame counted," + span;
        text += " of the recording; ";
    }
    return text;
}

// Records a sink's monitor (stereo float, interleaved) as parec does, for about
// the given time, from construction; server empty = the default server. A busy
// machine keeps the recorder late too, and what it loses then is told apart
// from what the sink played: losses(). The recorder asks for `latencyMsec`; a null
// sink renders that far ahead of its own clock at most, and its monitor hears each
// frame that much before the sink's latency says it is played: a test that times the
// sound by the recording asks for a little.
class MonitorRecorder {
public:
    MonitorRecorder(
        double seconds, double rate, const std::string& sink, const std::string& server = {}, int latencyMsec = 50)
        : rate_(rate),
          until_(std::chrono::steady_clock::now()
              + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)))
    {
        pid_ = spawnProgram(
            {TURNVALE_SINK_MONITOR_RECORDER, server, sink + ".monitor", std::to_string(static_cast<int>(rate)),
                (folder_ / "out").string(), (folder_ / "losses").string(), std::to_string(latencyMsec)},
            "/dev/null");
    }
    ~MonitorRecorder() { stop(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Whether the first frames have arrived, so what plays from now on is heard.
    bool isRecording() const
    {
        const std::size_t frames = recordedFrames();
        if (frames > 0 && !firstFrameAt_)
            firstFrameAt_ = std::chrono::steady_clock::now()
                - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(frames) / rate_));
        return frames > 0;
    }

    // When the sink played the first frame recorded, as the first isRecording() that
    // answered true saw it (the recorder writes a little late, so it may be as late).
    std::optional<std::chrono::steady_clock::time_point> firstFrameAt() const { return firstFrameAt_; }

    // Frames (stereo float) recorded so far: the sink's own clock, as far as the
    // recorder keeps up with it.
    std::size_t recordedFrames() const
    {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(folder_ / "out", error);
        return error ? 0 : static_cast<std::size_t>(bytes / (2 * sizeof(float)));
    }

    // What the recorder lost so far, as it found it.
    std::vector<RecorderLoss> losses() const
    {
        std::vector<RecorderLoss> lost;
        std::ifstream lines(folder_ / "losses");
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind;
            RecorderLoss loss;
            std::size_t frames = 0;
            if (!(words >> kind >> loss.from))
                continue;
            if (kind == "hole" && (words >> frames)) {
                loss.to = loss.from + frames;
                loss.lostFrames = frames;
            } else if (kind == "skip" && (words >> loss.to >> frames)) {
                loss.kind = RecorderLoss::Kind::skip;
                loss.lostFrames = frames;
            } else if (kind == "overflow" && (words >> loss.to)) {
                loss.kind = RecorderLoss::Kind::overflow;
            } else {
                continue;
            }
            lost.push_back(loss);
        }
        return lost;
    }

    // The recorder's process (0 once it has ended), and where it writes.
    pid_t pid() const { return pid_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Ends the recording now, before its time.
    void stop()
    {
        if (pid_ == 0)
            return;
        // It ends on SIGINT, as parec on Ctrl-C.
        testsupport::interruptProgram(pid_);
        pid_ = 0;
    }

    // Waits for the recording's time to pass, ends it and answers it.
    // Ends the recording `seconds` from now, however late it began, and gives it.
    std::vector<float> finishIn(double seconds)
    {
        until_ = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        return finish();
    }

    std::vector<float> finish()
    {
        if (pid_ != 0)
            std::this_thread::sleep_until(until_);
        stop();
        return recordedSoFar();
    }

    // What was recorded so far, the recording going on.
    std::vector<float> recordedSoFar() const
    {
        const std::filesystem::path recording = folder_ / "out";
        std::error_code error;
        const auto bytes = std::filesystem::file_size(recording, error);
        std::vector<float> samples(error ? 0 : bytes / sizeof(float));
        std::ifstream in(recording, std::ios::binary);
        in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
        return samples;
    }

private:
    testsupport::ScratchFolder folder_{"turnvale-recording"};
    double rate_;
    std::chrono::steady_clock::time_point until_;
    mutable std::optional<std::chrono::steady_clock::time_point> firstFrameAt_;
    pid_t pid_ = 0;
};

// The same, all at once: `seconds` from the first frame recorded.
inline std::vector<float> recordSinkMonitor(double seconds, double rate, const std::string& sink,
                                            const std::string& server = {})
{
    // Timed from its first frame: a busy machine may start the recorder late.
    MonitorRecorder recorder(seconds + 10, rate, sink, server);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!recorder.isRecording() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return recorder.finishIn(seconds);
}

// A reading the server gave of one stream: the frames its sink had read, the sink's own
// latency then, and when it was taken (steady clock).
struct SinkReading {
    std::uint64_t stream = 0; // which stream, in the order the output opened them
    std::uint64_t readFrames = 0;
    double sinkSeconds = 0;
    std::int64_t atNanos = 0;
};

// The times a sink ran ahead of its pace, by the test's own reckoning from the server's
// readings (in the order taken): between two readings of a stream, one after the other,
// the sink played (its read index less its own latency) more than the time between them
// gives at `rate`, by over `aheadSeconds`, more than a busy cycle's reads scatter: it took
// at once what it would have played over longer, catching up on time it stood.
inline std::size_t timesRanAhead(const std::vector<SinkReading>& readings, double rate, double aheadSeconds = 0.1)
{
    const auto played = [rate](const SinkReading& reading) {
        return static_cast<double>(reading.readFrames) - reading.sinkSeconds * rate;
    };
    std::size_t times = 0;
    for (std::size_t k = 1; k < readings.size(); ++k) {
        const SinkReading& before = readings[k - 1];
        const SinkReading& after = readings[k];
        if (after.stream != before.stream || after.atNanos <= before.atNanos)
            continue;
        const double paced = static_cast<double>(after.atNanos - before.atNanos) / 1e9 * rate;
        if (played(after) - played(before) - paced > aheadSeconds * rate)
            ++times;
    }
    return times;
}

// An underflow notice the server sent, by where the stream stood in the numbers when
// it passed on to the output: the last number written before it. The output counts a
// notice at its next render, and before it has heard it can give the server no more
// than the server had asked for and a render: `allowance` frames past where it stood.
struct NoticeInTurn {
    std::uint64_t after = 0;
    std::uint64_t allowance = 0;
};

// An underflow notice as it passed on to the output: the last number written before
// it, and the frames the server had asked of the stream by then that had not yet
// passed written (ProtocolHolder::Observed).
struct PassedNotice {
    std::uint64_t after = 0;
    std::uint64_t askedAhead = 0;
};

// Each notice's allowance by the server's account. Until the output hears a notice it
// writes no more than the server had asked for (the asks that passed after the notice
// reach it after the notice), and then finishes the render it is in, of `renderFrames`:
// the render after that counts the notice. Notices heard together are counted one a
// render: each may come a render after the latest the one before it may.
inline std::vector<NoticeInTurn> noticesInTurn(const std::vector<PassedNotice>& passed, std::uint64_t renderFrames)
{
    std::vector<NoticeInTurn> notices;
    std::uint64_t latest = 0;
    for (const PassedNotice& notice : passed) {
        latest =
            std::max(notice.after + notice.askedAhead + renderFrames + 1, notices.empty() ? 0 : latest + renderFrames);
        notices.push_back({notice.after, latest - notice.after});
    }
    return notices;
}

// The notices (in the order the server sent them) that no underflow the output counted
// in turn explains. Each counted underflow is told by the first number of the render
// that counted it, in order, and explains one notice: one it counted at or after where
// the stream stood when the notice passed, and within the notice's allowance. One
// counted before that explains none (it was another's, or none's).
inline std::vector<std::size_t> noticesNotCountedInTurn(
    const std::vector<NoticeInTurn>& notices, const std::vector<std::uint64_t>& countedAt)
{
    std::vector<std::size_t> unexplained;
    std::size_t next = 0;
    for (std::size_t k = 0; k < notices.size(); ++k) {
        while (next < countedAt.size() && countedAt[next] < notices[k].after) ++next;
        if (next < countedAt.size() && countedAt[next] <= notices[k].after + notices[k].allowance)
            ++next;
        else
            unexplained.push_back(k);
    }
    return unexplained;
}

// The playback streams (sink inputs) on a server, by index.
inline std::vector<unsigned int> sinkInputsOn(const std::string& server)
{
    std::istringstream lines(
        testsupport::runProgram({"timeout", "5", "pactl", "--server=" + server, "list", "short", "sink-inputs"})
            .output);
    std::vector<unsigned int> inputs;
    std::string line;
    while (std::getline(lines, line)) {
        unsigned int index = 0;
        if (std::istringstream(line) >> index)
            inputs.push_back(index);
    }
    return inputs;
}

// Ends a playback stream on a server as `pacmd kill-sink-input` does, through the
// server's command-line socket (loaded beside its native one, "unix:FOLDER/native");
// the client is told its stream failed. Whether the server took the command.
inline bool killSinkInput(const std::string& server, unsigned int index)
{
    const std::string prefix = "unix:";
    if (server.rfind(prefix, 0) != 0)
        return false;
    const std::filesystem::path socketPath = std::filesystem::path(server.substr(prefix.size())).parent_path() / "cli";
    if (!std::filesystem::exists(socketPath))
        testsupport::runProgram({"timeout", "5", "pactl", "--server=" + server, "load-module",
            "module-cli-protocol-unix", "socket=" + socketPath.string()});
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const timeval bounded{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bounded, sizeof(bounded));
    const sockaddr_un address = testsupport::unixSocketAddress(socketPath.string());
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    const std::string command = "kill-sink-input " + std::to_string(index) + "\n";
    sent = sent && ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(command.size());
    // The server answers and closes once the command's end is read (its "exit" would end
    // the server): an error shows in the answer.
    sent = sent && ::shutdown(fd, SHUT_WR) == 0;
    std::string answer;
    char chunk[512];
    for (ssize_t n = 0; sent && (n = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return sent && answer.find("No sink input") == std::string::npos
        && answer.find("Unknown command") == std::string::npos;
}

// What PipeWire's graph itself counts as lost, for a test's whole length: each cycle
// in which a node had not finished in its time, read from the server's profiler as
// pw-top reads it (turnvale_graph_cycle_recorder). In such a cycle the sink plays
// silence for the node and what the node gave late is dropped, a hole of up to the
// cycle's frames silent and as many lost, of which the node's client hears nothing: its
// stream held enough, and no underflow is told. On a busy machine pipewire-pulse, which
// runs the nodes of every PulseAudio client, is late so now and then.
class GraphXruns {
public:
    struct Late {
        std::chrono::steady_clock::time_point at; // when the driver started the cycle
        std::uint64_t frames = 0;                 // the cycle's length
        std::string driver;                       // the driving node's name: a sink's
        std::string node;
    };
    struct Reports {
        std::vector<Late> late;
        std::optional<std::chrono::steady_clock::time_point> watchedTo;
    };

    // The recorder's lines read. A node's late cycle is told by when the node was
    // triggered for it, however often and under whichever of its driver's positions
    // the server reported it: while a driver catches up, the node missing a wakeup is
    // late in cycles that run back to back, and a report may give its state in one of
    // them under the position of the one before.
    static Reports parsed(std::istream& lines)
    {
        const auto at = [](std::int64_t nsec) {
            return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nsec));
        };
        Reports reports;
        std::set<std::tuple<std::string, unsigned int, std::int64_t>> taken;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind;
            std::int64_t nsec = 0;
            if (!(words >> kind >> nsec))
                continue;
            if (kind == "watched") {
                reports.watchedTo = at(nsec);
                continue;
            }
            std::int64_t position = 0;
            std::int64_t frames = 0;
            unsigned int id = 0;
            std::int64_t signal = 0;
            Late cycle;
            if (kind != "late" || !(words >> position >> frames >> cycle.driver >> id >> signal) || frames <= 0)
                continue;
            if (!taken.emplace(cycle.driver, id, signal).second)
                continue;
            std::getline(words >> std::ws, cycle.node);
            cycle.at = at(nsec);
            cycle.frames = static_cast<std::uint64_t>(frames);
            reports.late.push_back(cycle);
        }
        return reports;
    }

    // Watches the graph of the PipeWire server whose runtime folder is given.
    explicit GraphXruns(const std::filesystem::path& runtimeFolder)
    {
#ifdef TURNVALE_GRAPH_CYCLE_RECORDER
        pid_ = testsupport::spawnProgram({"env", "XDG_RUNTIME_DIR=" + runtimeFolder.string(),
                                             TURNVALE_GRAPH_CYCLE_RECORDER, (folder_ / "cycles").string()},
            "/dev/null");
#else
        (void)runtimeFolder;
#endif
    }
    ~GraphXruns() { stop(); }
    GraphXruns(const GraphXruns&) = delete;
    GraphXruns& operator=(const GraphXruns&) = delete;

    // Empty once the server's reports come in (waiting up to `seconds`); otherwise why not.
    std::string whyNot(double seconds) const
    {
#ifndef TURNVALE_GRAPH_CYCLE_RECORDER
        (void)seconds;
        return "built without libpipewire (libpipewire-0.3-dev): the graph's own count cannot be read";
#else
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!watchedTo() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return watchedTo() ? std::string() : "the graph's profiler sent no report";
#endif
    }

    // The cycles so far in which `node` was late under `driver`.
    std::size_t count(const std::string& driver, const std::string& node) const
    {
        const std::vector<Late> cycles = late();
        return static_cast<std::size_t>(std::count_if(cycles.begin(), cycles.end(),
            [&](const Late& cycle) { return cycle.driver == driver && cycle.node == node; }));
    }
    // The cycles in which a node was late, in order, so far.
    std::vector<Late> late() const { return read().late; }
    // Up to when the graph's reports have been read.
    std::optional<std::chrono::steady_clock::time_point> watchedTo() const { return read().watchedTo; }
    // Waits (up to `seconds`) until they have been read up to `when`: the server sends
    // them a while after each cycle, later on a busy machine, and only while a stream plays.
    bool waitUntilWatched(std::chrono::steady_clock::time_point when, double seconds) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (watchedTo().value_or(std::chrono::steady_clock::time_point{}) < when
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return watchedTo().value_or(std::chrono::steady_clock::time_point{}) >= when;
    }

    void stop()
    {
        if (pid_ == 0)
            return;
        testsupport::interruptProgram(pid_);
        pid_ = 0;
    }

private:
    Reports read() const
    {
        std::ifstream lines(folder_ / "cycles");
        return parsed(lines);
    }

    testsupport::ScratchFolder folder_{"turnvale-graph"};
    pid_t pid_ = 0;
};

// "the server told 3 underflows, refused 0 writes; the graph counted late on the sink:
// Turnvale 2 cycles (1024 frames); the recorder lost 480 frames": the server's own
// counts, beside what the sink lost downstream of the hand-over.
inline std::string theServersCounts(
    const std::optional<OutputAccount>& account, const GraphXruns* graph, const MonitorRecorder& recorder)
{
    std::string text = "the server told " + std::to_string(account ? account->underflowNotices : 0) + " underflows ("
        + std::to_string(account ? account->holesTheServerMade : 0)
        + " holes while it had been given all it asked for), refused "
        + std::to_string(account ? account->overflowNotices : 0) + " writes";
    if (graph != nullptr) {
        std::map<std::string, std::pair<std::size_t, std::uint64_t>> byNode;
        for (const GraphXruns::Late& cycle : graph->late()) {
            if (cycle.driver != PrivatePulseServer::sinkName)
                continue;
            auto& counted = byNode[cycle.node];
            ++counted.first;
            counted.second += cycle.frames;
        }
        text += "; the graph counted late on the sink:";
        for (const auto& [node, counted] : byNode)
            text += " " + node + " " + std::to_string(counted.first) + " cycles (" + std::to_string(counted.second)
                + " frames);";
        if (byNode.empty())
            text += " none";
    }
    std::uint64_t lost = 0;
    for (const RecorderLoss& loss : recorder.losses()) lost += loss.lostFrames.value_or(0);
    return text + "; the recorder lost " + std::to_string(lost) + " frames";
}

} // namespace turnvale::test
