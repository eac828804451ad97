#pragma once

#include "Turnvale/shell/FileAccess.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace turnvale {

class MainQueue;

// The application's events: launch finished, files handed over (command-line
// arguments and second launches), reopen. Turns a handed-over AAF into the
// command that opens it, holding it back until launching has finished.
// Main thread.
class AppLifecycle final {
public:
    struct Environment {
        MainQueue* mainQueue = nullptr;
        std::function<bool()> isTerminating;
        // Launch chores, in the order finishLaunching runs them.
        std::function<void()> ignoreBrokenPipe;
        std::function<void()> applyDebugAppearance;
        std::function<void()> sweepStaleFolders;
        std::function<void()> registerHelpSearch;
        std::function<void()> schedulePrewarmOpenDialog;
        // Runs when a handed-over file's access is given back (tests count it).
        std::function<void(const std::filesystem::path&)> stopAccess;
        // Posts the open command (postOpenAAFFile by default).
        std::function<void(const std::filesystem::path&, std::shared_ptr<InputGrant>)> postOpen;
    };

    struct PendingOpen {
        std::filesystem::path url;
        std::shared_ptr<InputGrant> grant;
    };

    explicit AppLifecycle(Environment environment);

    void finishLaunching();
    void handleOpenURLs(const std::vector<std::filesystem::path>& urls);
    // Always answers true.
    bool handleReopen(bool hasVisibleWindows);
    static bool quitsOnLastWindowClosed() { return false; }

    const std::optional<PendingOpen>& pendingOpen() const { return pendingOpen_; }
    bool launchCompleted() const { return launchCompleted_; }

private:
    void postPendingOpen(PendingOpen open);

    Environment env_;
    std::optional<PendingOpen> pendingOpen_;
    bool launchCompleted_ = false;
};

// "aaf" in any letter case.
bool hasAAFExtension(const std::filesystem::path& url);

} // namespace turnvale
