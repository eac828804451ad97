/*
 * Runs the helper as a child process, collects its standard output under a deadline, and turns the
 * key=value lines it prints into a VideoProbe. probeViaHelper moves the blocking work to a worker
 * thread and posts the outcome back to the main queue; there, runHelperProbe spawns, reads, stops
 * and reaps the child, then passes the text to parseProbeOutput, which uses parseTimecode for the
 * start. Failures end in an outcome without a probe, and timedOut marks those where the deadline
 * stopped a live helper.
 */
#include "Turnvale/playback/VideoProbeReader.h"

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/playback/ChildProcess.h"
#include "Turnvale/playback/HelperProtocolText.h"
#include "Turnvale/playback/VideoMonitorClient.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace turnvale::VideoProbeReader {

namespace hp = helperprotocol;

void probeViaHelper(const std::string& path, MainQueue& mainQueue, std::function<void(Outcome)> completion)
{
    const auto helper = VideoMonitorClient::helperExecutablePath();
    if (!helper) {
        // The missing-helper answer goes through the queue too, so callers get their completion by
        // the same route in both cases.
        mainQueue.post([completion = std::move(completion)] { completion(Outcome{}); });
        return;
    }
    // The queue is captured by reference and must outlive the job; path and completion are owned
    // by it. The lambda is mutable so that completion can be moved on.
    WorkerPool::shared().submit([helper = *helper, path, &mainQueue, completion = std::move(completion)]() mutable {
        Outcome outcome = runHelperProbe(helper, path, [](std::string_view line) {
            const std::string text = "video-probe: " + std::string(line) + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
        });
        mainQueue.post([completion = std::move(completion), outcome = std::move(outcome)] { completion(outcome); });
    });
}

namespace {

// Tells whether the child has ended without reaping it: WNOWAIT leaves it waitable, so its pid
// stays reserved and the final waitpid still gets the status.
bool hasExited(pid_t pid)
{
    // Zeroed because waitid with WNOHANG also returns 0 when the child is still running; si_pid
    // staying 0 is what tells the two apart.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true; // no such child any more
    return info.si_pid != 0;
}

// Reads what is buffered in the pipe without waiting for more.
void drain(int fd, std::string& output)
{
    char buffer[4096];
    for (;;) {
        // The zero timeout keeps the read below from blocking when another process still holds the
        // pipe's write end.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0)
            return;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        output.append(buffer, static_cast<std::size_t>(n));
    }
}

// How often a quiet pipe is checked for the helper having exited.
constexpr long long exitCheckMs = 50;

} // namespace

// One loop serves two time limits through the variable limit: first the deadline, then the grace
// after SIGTERM. With the defaults, a stuck helper gets SIGTERM at 10 s and SIGKILL at 11 s.
Outcome runHelperProbe(const std::string& helperExecutable, const std::string& path,
                       const std::function<void(std::string_view)>& log, HelperProbeLimits limits)
{
    auto spawned = spawnChild(helperExecutable, {"--probe", path}, SpawnOptions{false, true});
    if (auto* error = std::get_if<std::string>(&spawned)) {
        if (log)
            log("helper probe failed to launch: " + *error);
        return {};
    }
    auto& child = std::get<SpawnedChild>(spawned);

    // The child is reaped only at the end, so signalling its pid is safe here.
    using Clock = std::chrono::steady_clock;
    bool reached = false;
    bool terminated = false;
    auto limit = Clock::now() + limits.deadline;
    std::string output;
    char buffer[4096];
    for (;;) {
        const auto now = Clock::now();
        if (now >= limit) {
            // A helper that has already exited by the deadline is neither signalled nor counted as
            // timed out; the loop ends with what was read.
            if (!terminated && !hasExited(child.pid)) {
                reached = true;
                terminated = true;
                ::kill(child.pid, SIGTERM);
                limit = now + limits.killGrace;
                continue;
            }
            if (terminated)
                ::kill(child.pid, SIGKILL);
            break; // stop reading even when a grandchild keeps the pipe open
        }
        // Rounded up so that 0.3 ms left becomes a 1 ms wait; rounded down it would be 0 and the
        // loop would spin until the limit.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
        pollfd fd{child.stdoutRead.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(waitMs, exitCheckMs)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 0 && hasExited(child.pid)) {
            // The helper is gone but something it started may hold the pipe:
            // everything the helper wrote is buffered, so take that and stop.
            drain(child.stdoutRead.get(), output);
            break;
        }
        // A quiet pipe with a live helper, or an interrupted poll, goes round again so that the
        // limit is checked.
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(child.stdoutRead.get(), buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes means that every write end is closed; other read errors stop the loop as
        // well.
        break;
    }
    // Closed before the wait below, so a helper still writing gets a failed write instead of
    // blocking on a full pipe.
    child.stdoutRead.reset();

    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(child.pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);

    // A helper that finishes normally within the grace period still yields its probe, and that
    // outcome is not marked as timed out.
    if (reaped == child.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && hp::isValidUTF8(output)) {
        if (auto probe = parseProbeOutput(output))
            return Outcome{std::move(probe), false};
    }
    return Outcome{std::nullopt, reached};
}

// Width, height and fps are required; a missing or bad duration becomes 0, and a bad timecode
// leaves the start unknown. Unknown keys are ignored. The map holds views into text, which
// outlives it.
std::optional<VideoProbe> parseProbeOutput(std::string_view text)
{
    std::map<std::string_view, std::string_view> values;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
        const std::string_view line = text.substr(start, stop - start);
        start = stop + 1;
        if (line.empty())
            continue;
        // The first equals sign splits the line, so a=b=c gives key a with value b=c.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (!values.emplace(line.substr(0, equals), line.substr(equals + 1)).second)
            return std::nullopt; // a key given twice
    }
    const auto number = [&](std::string_view key) -> std::optional<double> {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : hp::readDouble(it->second);
    };
    const auto width = number("width");
    const auto height = number("height");
    const auto fps = number("fps");
    if (!width || !height || !fps)
        return std::nullopt;
    // Written as negated range checks so that NaN, which fails every comparison, is rejected too.
    if (!(*width > 0 && *width <= maximumPixels) || !(*height > 0 && *height <= maximumPixels)
        || !(*fps > 0 && *fps <= maximumFrameRate))
        return std::nullopt;
    double duration = number("duration").value_or(0.0);
    if (!(std::isfinite(duration) && duration >= 0 && duration <= maximumSeconds))
        duration = 0.0;
    std::optional<double> startSeconds;
    if (const auto it = values.find("timecode"); it != values.end())
        startSeconds = parseTimecode(it->second, *fps);
    VideoProbe probe;
    probe.startTimecodeSeconds = startSeconds;
    probe.nominalFrameRate = *fps;
    probe.durationSeconds = duration;
    probe.naturalSize = {*width, *height};
    return probe;
}

// Converts hh:mm:ss:ff to seconds through a frame count. For 00:01:00;02 at 29.97 fps: 30 * 60 + 2
// = 1802 frames, less 2 dropped numbers = 1800, or about 60.06 s.
std::optional<double> parseTimecode(std::string_view text, double fps)
{
    if (!(fps > 0 && fps <= maximumFrameRate))
        return std::nullopt;
    const bool drop = text.find(';') != std::string_view::npos;
    std::vector<std::int64_t> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t sep = text.find_first_of(":;", start);
        const std::size_t stop = sep == std::string_view::npos ? text.size() : sep;
        const std::string_view piece = text.substr(start, stop - start);
        start = stop + 1;
        if (piece.empty())
            continue;
        const auto value = hp::readInteger(piece);
        if (!value || pieces.size() == 4)
            return std::nullopt;
        pieces.push_back(*value);
    }
    if (pieces.size() != 4)
        return std::nullopt;
    const std::int64_t hh = pieces[0], mm = pieces[1], ss = pieces[2], ff = pieces[3];
    if (hh < 0 || hh > 99 || mm < 0 || mm > 59 || ss < 0 || ss > 59 || ff < 0)
        return std::nullopt;
    // Timecode counts in whole frames per second, so 23.976 counts as 24 and ff may reach 23. A
    // rate below 0.5 rounds to 0 and is refused.
    const auto n = static_cast<std::int64_t>(std::round(fps)); // fps <= 1000, halves away from zero
    if (n <= 0 || ff >= n)
        return std::nullopt;
    const std::int64_t minutes = 60 * hh + mm;
    std::int64_t frames = n * (60 * minutes + ss) + ff;
    // Drop-frame skips two numbers per 30 of rate each minute, except every tenth: ten minutes at
    // 30 drop 2 * (10 - 1) = 18. Integer division makes this 0 for rates under 30.
    if (drop)
        frames -= 2 * (n / 30) * (minutes - minutes / 10);
    // Divided by the real rate, not the rounded one: 01:00:00:00 at 23.976 fps is 86400 frames,
    // about 3603.6 s.
    return static_cast<double>(frames) / fps;
}

} // namespace turnvale::VideoProbeReader
