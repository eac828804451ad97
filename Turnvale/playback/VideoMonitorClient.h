#pragma once

#include "Turnvale/playback/HelperProcess.h"
#include "Turnvale/playback/HelperProtocolText.h"
#include "Turnvale/playback/VideoHelperLink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

class MainDelay;
class MainQueue;

// Owns the video helper process: starts it on the first load, writes command
// lines, reads event lines, loads a video with a time-out and counts helper
// deaths so that a recoverable crash is told apart from a repeating one.
// Main thread, except feedSeek (any thread). Nothing here touches audio.
class VideoMonitorClient final : public VideoHelperLink {
public:
    // What the client needs of its surroundings; the shared instance uses the
    // application's, tests pass their own.
    struct Environment {
        MainQueue& mainQueue;
        MainDelay& mainDelay;
        std::function<double()> uptimeSeconds;                    // monotonic
        std::function<std::optional<std::string>()> helperExecutable;
        std::function<void(std::string_view)> log;
        // Called once, with a function to call on every change of the
        // application's activation (true: became active). May be empty.
        std::function<void(std::function<void(bool)>)> observeActivation;
    };

    static constexpr double crashWindowSeconds = 10.0;
    static constexpr int crashLimit = 3;
    static constexpr double loadTimeoutSeconds = 10.0;

    explicit VideoMonitorClient(Environment environment);
    ~VideoMonitorClient() override;
    VideoMonitorClient(const VideoMonitorClient&) = delete;
    VideoMonitorClient& operator=(const VideoMonitorClient&) = delete;

    // The process-wide instance, created on first use (from any thread) and
    // never destroyed. Needs the Qt application to exist.
    static VideoMonitorClient& shared();

    // The `lumenhold` executable beside the running program (/proc/self/exe),
    // when a regular file is there. Never PATH or the working folder.
    static std::optional<std::string> helperExecutablePath();
    // The same rule for a given program path: "lumenhold" in its folder.
    static std::optional<std::string> helperExecutableBeside(const std::string& programPath);
    // Any byte below U+0020 or U+007F.
    static bool pathHasControlCharacters(std::string_view path);

    // Loads a video; `completion` runs once on the main thread with the
    // helper's answer, or none (refused path, no helper, "loadfail", time-out,
    // helper death, or superseded by a newer load).
    void load(const std::string& path, bool isRecovery, LoadCompletion completion) override;

    void send(std::string_view line) override;
    // Any thread: writes a seek line; dropped silently while no helper pipe exists.
    void feedSeek(std::int64_t frame, std::optional<std::string> text, double rate) override;

    bool isHelperRunning() const override;
    bool hasLoadedFile() const override { return hasLoadedFile_; }
    void setHasLoadedFile(bool value) override { hasLoadedFile_ = value; }
    bool helperLackedDisplay() const override { return helperLackedDisplay_; }
    int loadGeneration() const { return loadGeneration_; }
    std::optional<pid_t> helperPid() const;

private:
    void launchIfNeeded();
    void resumePendingLoad(std::optional<LoadedInfo> info);
    void armLoadTimeout(int generation);
    void consumeStdout(std::uint64_t processSerial, const std::string& bytes);
    void handleLine(const std::string& line);
    void handleTermination(std::uint64_t processSerial, HelperProcess::Termination termination);
    void installActivationObservers();
    void setFeedHandle(std::shared_ptr<HelperInput> handle);

    Environment env_;
    std::unique_ptr<HelperProcess> process_;
    std::uint64_t processSerial_ = 0; // tells a dead process's late events apart
    std::shared_ptr<HelperInput> stdinHandle_;
    helperprotocol::EventLineSplitter stdoutBuffer_;
    LoadCompletion pendingLoad_;
    int loadGeneration_ = 0;
    bool hasLoadedFile_ = false;
    bool helperLackedDisplay_ = false;
    std::vector<double> recentDeaths_;
    bool didInstallActivationObservers_ = false;

    mutable std::mutex feedMutex_; // held only to copy or set feedHandle_
    std::shared_ptr<HelperInput> feedHandle_;

    // Work posted to the main queue checks this before touching the client.
    std::shared_ptr<VideoMonitorClient*> self_;
};

} // namespace turnvale
