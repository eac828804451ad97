/*
 * Drives an external helper process over line-based pipes: commands go out through a shared input
 * handle, and output bytes come back as events handled on the main queue. A load launches the
 * helper if none is running, sends the command and parks its completion; a loaded or loadfail
 * event, a time-out, the helper's death or a newer load then answers it. Process serials and load
 * generations let queued work and timers recognise that they are out of date. Seek lines may be
 * written from another thread, so they use a second copy of the input handle guarded by a mutex.
 */
#include "Turnvale/playback/VideoMonitorClient.h"

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/playback/HelperCommand.h"
#include "Turnvale/playback/HelperEvent.h"
#include "Turnvale/playback/VideoScheduling.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnvale {

namespace {

constexpr std::string_view leftArrow = "\xE2\x86\x90"; // U+2190

} // namespace

// The shared pointer holds just the client's address, so locking a weak copy does not keep the
// client alive. Tasks that lock it must run on the thread that destroys the client.
VideoMonitorClient::VideoMonitorClient(Environment environment)
    : env_(std::move(environment))
    , self_(std::make_shared<VideoMonitorClient*>(this))
{
}

VideoMonitorClient::~VideoMonitorClient()
{
    // Goes first, so that tasks and timers still queued find their weak pointer expired and
    // return.
    self_.reset();
    setFeedHandle(nullptr);
    // The client's own shares of the input are dropped before the process object, which waits for
    // the helper's exit.
    stdinHandle_.reset();
    process_.reset(); // closes the helper's input, waits for its exit
}

std::optional<std::string> VideoMonitorClient::helperExecutablePath()
{
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    // readlink cuts a long path silently and adds no terminator, so a result that fills the buffer
    // counts as truncated: 4095 bytes are accepted, 4096 are not.
    if (n <= 0 || static_cast<std::size_t>(n) >= self.size())
        return std::nullopt;
    self.resize(static_cast<std::size_t>(n));
    return helperExecutableBeside(self);
}

std::optional<std::string> VideoMonitorClient::helperExecutableBeside(const std::string& programPath)
{
    const auto slash = programPath.rfind('/');
    if (slash == std::string::npos || programPath.front() != '/')
        return std::nullopt; // only ever an absolute folder, never the working folder
    // The slash is kept: "/opt/turn/play" has its last one at index 9, so ten characters stay and
    // the result is "/opt/turn/lumenhold".
    std::string helper = programPath.substr(0, slash + 1) + "lumenhold";
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file passes, while a folder or a
    // dangling link does not.
    if (::stat(helper.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return helper;
}

bool VideoMonitorClient::pathHasControlCharacters(std::string_view path)
{
    return std::any_of(path.begin(), path.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and fall below 0x20, so
        // without the cast paths with non-ASCII letters would be refused.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

bool VideoMonitorClient::isHelperRunning() const
{
    return process_ && process_->isRunning();
}

std::optional<pid_t> VideoMonitorClient::helperPid() const
{
    if (!process_)
        return std::nullopt;
    return process_->pid();
}

void VideoMonitorClient::setFeedHandle(std::shared_ptr<HelperInput> handle)
{
    std::lock_guard guard(feedMutex_);
    feedHandle_ = std::move(handle);
}

void VideoMonitorClient::launchIfNeeded()
{
    if (isHelperRunning())
        return;
    const auto executable = env_.helperExecutable ? env_.helperExecutable() : std::nullopt;
    if (!executable) {
        env_.log("[VideoMonitor] helper executable not found in app bundle");
        return;
    }
    // Stored in processSerial_ only once the start succeeds; a failed launch leaves the current
    // serial valid.
    const std::uint64_t serial = processSerial_ + 1;
    const std::weak_ptr<VideoMonitorClient*> weak = self_;
    MainQueue& mainQueue = env_.mainQueue;
    // The termination handler gets its own copy of the log function, so it can report the death
    // without touching a client that may be gone.
    auto log = env_.log;
    HelperProcess::Handlers handlers;
    handlers.onOutput = [weak, serial, &mainQueue](std::string bytes) {
        mainQueue.post([weak, serial, bytes = std::move(bytes)] {
            if (const auto self = weak.lock())
                (*self)->consumeStdout(serial, bytes);
        });
    };
    handlers.onTermination = [weak, serial, &mainQueue, log](HelperProcess::Termination termination) {
        log(fmt::format("[VideoMonitor] helper terminated ({} {})", termination.bySignal ? "signal" : "exit",
                        termination.status));
        mainQueue.post([weak, serial, termination] {
            if (const auto self = weak.lock())
                (*self)->handleTermination(serial, termination);
        });
    };
    auto started = HelperProcess::start(*executable, {}, std::move(handlers));
    if (auto* error = std::get_if<std::string>(&started)) {
        env_.log("[VideoMonitor] failed to launch helper: " + *error);
        return;
    }
    // The previous process, if any, has exited; its reader is done or about to be.
    process_ = std::move(std::get<std::unique_ptr<HelperProcess>>(started));
    processSerial_ = serial;
    helperLackedDisplay_ = false;
    // Half a line left by the previous helper must not be joined to the first output of the new
    // one.
    stdoutBuffer_ = {};
    stdinHandle_ = process_->input();
    setFeedHandle(stdinHandle_);
    installActivationObservers();
    env_.log(fmt::format("[VideoMonitor] launched helper pid={} at {}", process_->pid(), *executable));
}

void VideoMonitorClient::send(std::string_view line)
{
    if (!stdinHandle_) {
        env_.log(std::string("[VideoMonitor] send ignored \xE2\x80\x94 helper not running: ").append(line));
        return;
    }
    // A failed write drops both copies of the handle, so later lines are ignored until a launch
    // installs a new one. The process object stays until its termination is handled.
    if (!stdinHandle_->writeLine(line)) {
        env_.log(std::string("[VideoMonitor] send failed (helper gone): ").append(line));
        stdinHandle_.reset();
        setFeedHandle(nullptr);
    }
}

void VideoMonitorClient::feedSeek(std::int64_t frame, std::optional<std::string> text, double rate)
{
    // The local copy keeps the input alive during the write, which happens outside the lock so
    // that a slow pipe does not hold up the main thread in setFeedHandle.
    std::shared_ptr<HelperInput> handle;
    {
        std::lock_guard guard(feedMutex_);
        handle = feedHandle_;
    }
    if (!handle)
        return;
    if (!handle->writeLine(HelperCommand::seek(frame, rate, std::move(text)).line())) {
        std::lock_guard guard(feedMutex_);
        // The main thread may have installed a new helper's handle during the write; the
        // comparison keeps this failure from clearing it.
        if (feedHandle_ == handle)
            feedHandle_.reset();
    }
}

void VideoMonitorClient::load(const std::string& path, bool isRecovery, LoadCompletion completion)
{
    // Checked before anything else, so a refused path leaves an earlier pending load, its
    // generation and the crash history as they were.
    if (pathHasControlCharacters(path)) {
        env_.log("[VideoMonitor] refusing to load path with control characters: " + path);
        completion(std::nullopt);
        return;
    }
    // A recovery load keeps the crash history; clearing it there would stop repeated crashes from
    // ever adding up to the limit.
    if (!isRecovery)
        recentDeaths_.clear();
    launchIfNeeded();
    if (!isHelperRunning()) {
        completion(std::nullopt);
        return;
    }
    // The superseded load gets its answer here, before its completion is overwritten below.
    resumePendingLoad(std::nullopt);
    const int generation = ++loadGeneration_;
    // A failed write is not reported here; the time-out or the helper's termination then answers
    // the load.
    send(HelperCommand::load(path).line());
    armLoadTimeout(generation);
    pendingLoad_ = std::move(completion);
}

// Timers are not cancelled, so each carries the generation it was armed for. With load 1 at 0 s
// and load 2 at 4 s, the timer at 10 s sees generation 2 and returns, and the one at 14 s still
// applies.
void VideoMonitorClient::armLoadTimeout(int generation)
{
    const std::weak_ptr<VideoMonitorClient*> weak = self_;
    env_.mainDelay.after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(loadTimeoutSeconds)),
                         [weak, generation] {
                             const auto self = weak.lock();
                             if (!self)
                                 return;
                             VideoMonitorClient& client = **self;
                             if (generation != client.loadGeneration_ || !client.pendingLoad_)
                                 return;
                             client.resumePendingLoad(std::nullopt);
                             client.hasLoadedFile_ = false;
                             if (client.isHelperRunning())
                                 client.send(HelperCommand::close().line());
                         });
}

void VideoMonitorClient::resumePendingLoad(std::optional<LoadedInfo> info)
{
    if (!pendingLoad_)
        return;
    // Moved out and cleared before the call, so the completion cannot run twice and may itself
    // start a load that parks a new one.
    auto completion = std::move(pendingLoad_);
    pendingLoad_ = nullptr;
    completion(info);
}

void VideoMonitorClient::consumeStdout(std::uint64_t processSerial, const std::string& bytes)
{
    if (processSerial != processSerial_)
        return; // output of a helper already replaced
    for (const auto& line : stdoutBuffer_.feed(bytes))
        handleLine(line);
}

void VideoMonitorClient::handleLine(const std::string& line)
{
    const auto event = HelperEvent::parse(line);
    if (!event || event->kind != HelperEvent::Kind::fullScreen)
        env_.log(fmt::format("[VideoMonitor] {} {}", leftArrow, line));
    if (!event)
        return;
    switch (event->kind) {
    case HelperEvent::Kind::loaded:
        // An answer that arrives after the time-out finds no pending load and does not mark a file
        // as loaded. The flag is set before the completion runs, so the completion already sees
        // it.
        if (pendingLoad_) {
            hasLoadedFile_ = true;
            resumePendingLoad(LoadedInfo{event->width, event->height, event->fps, event->durationSeconds});
        }
        break;
    case HelperEvent::Kind::loadFail:
        resumePendingLoad(std::nullopt);
        break;
    case HelperEvent::Kind::fullScreen:
        if (const auto callback = onFullScreenChanged)
            callback(event->isFullScreen);
        break;
    case HelperEvent::Kind::closed:
        if (const auto callback = onClosed)
            callback();
        break;
    case HelperEvent::Kind::ready:
    case HelperEvent::Kind::pong:
    case HelperEvent::Kind::err:
    case HelperEvent::Kind::bye:
        break;
    }
}

void VideoMonitorClient::handleTermination(std::uint64_t processSerial, HelperProcess::Termination termination)
{
    if (processSerial != processSerial_)
        return; // a helper already replaced by a newer one
    // Known before the pending load hears of the death.
    helperLackedDisplay_ = !termination.bySignal && termination.status == helperprotocol::noDisplayExitStatus;
    // Read before the pending completion runs, since that code can change the flag through
    // setHasLoadedFile.
    const bool hadFile = hasLoadedFile_;
    process_.reset();
    stdinHandle_.reset();
    setFeedHandle(nullptr);
    stdoutBuffer_ = {};
    resumePendingLoad(std::nullopt);
    // A death with no file loaded answers the pending load but is not counted as a crash.
    if (!hadFile)
        return;

    const double now = env_.uptimeSeconds();
    recentDeaths_.push_back(now);
    // Deaths at 100, 104 and 109 s all stay and reach the limit of 3. At 100, 104 and 111 s the
    // first is 11 s old and is dropped, which leaves two and a recoverable crash. An age of
    // exactly 10 s still counts.
    std::erase_if(recentDeaths_, [now](double t) { return now - t > crashWindowSeconds; });
    // Callbacks run from copies: the controller clears them while they run.
    if (static_cast<int>(recentDeaths_.size()) < crashLimit) {
        if (const auto callback = onUnexpectedTermination)
            callback();
        return;
    }
    // After a recoverable death the flag stays set; here it is cleared, so further deaths are not
    // counted until a file is loaded again.
    hasLoadedFile_ = false;
    recentDeaths_.clear();
    if (const auto callback = onDecodeRepeatedlyCrashed)
        callback();
}

void VideoMonitorClient::installActivationObservers()
{
    if (didInstallActivationObservers_)
        return;
    // One registration serves later helpers too, because the callback looks up the running process
    // each time it is called.
    didInstallActivationObservers_ = true;
    if (!env_.observeActivation)
        return;
    const std::weak_ptr<VideoMonitorClient*> weak = self_;
    env_.observeActivation([weak](bool active) {
        const auto self = weak.lock();
        if (!self || !(*self)->isHelperRunning())
            return;
        (*self)->send(active ? HelperCommand::front().line() : HelperCommand::hide().line());
    });
}

} // namespace turnvale
