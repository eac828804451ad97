/*
 * Takes a handed-over AAF from the open event to the command that opens it. Before
 * finishLaunching() has run, the file waits in a single pending slot; afterwards it goes straight
 * to the main queue. Either way the window is asked for first and the command follows in a later
 * queued step. The queued steps capture this, so the object must outlive them, and mainQueue must
 * be set.
 */
#include "Turnvale/shell/AppLifecycle.h"

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/shell/FileAccess.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace turnvale {

// The extension keeps its dot, so "Mix.AAF" compares as ".aaf". The lambda takes unsigned char
// because std::tolower is undefined for negative values.
bool hasAAFExtension(const std::filesystem::path& url)
{
    std::string extension = url.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".aaf";
}

AppLifecycle::AppLifecycle(Environment environment) : env_(std::move(environment))
{
    if (!env_.postOpen)
        env_.postOpen = [](const std::filesystem::path& url, std::shared_ptr<InputGrant> grant) {
            postOpenAAFFile(url, std::move(grant));
        };
}

void AppLifecycle::finishLaunching()
{
    auto run = [](const std::function<void()>& chore) {
        if (chore)
            chore();
    };
    run(env_.ignoreBrokenPipe);
    run(env_.applyDebugAppearance);
    run(env_.sweepStaleFolders);
    if (pendingOpen_) {
        // The slot is emptied before queuing, so the file is posted once; the queued step opens
        // the window and then queues the command itself.
        PendingOpen open = std::move(*pendingOpen_);
        pendingOpen_.reset();
        env_.mainQueue->post([this, open = std::move(open)]() mutable { postPendingOpen(std::move(open)); });
    }
    launchCompleted_ = true;
    run(env_.registerHelpSearch);
    run(env_.schedulePrewarmOpenDialog);
}

void AppLifecycle::postPendingOpen(PendingOpen open)
{
    MainWindowOpener::openIfNeeded();
    env_.mainQueue->post([this, open = std::move(open)] { env_.postOpen(open.url, open.grant); });
}

void AppLifecycle::handleOpenURLs(const std::vector<std::filesystem::path>& urls)
{
    // The first AAF wins: of a.txt, b.aaf and c.aaf, b.aaf is opened and the other two give their
    // access back at once. Comparing iterators instead of paths also releases a repeated entry of
    // the chosen file.
    const auto chosen = std::find_if(urls.begin(), urls.end(), hasAAFExtension);
    for (auto it = urls.begin(); it != urls.end(); ++it)
        if (it != chosen && env_.stopAccess)
            env_.stopAccess(*it);
    std::shared_ptr<InputGrant> grant;
    if (chosen != urls.end())
        grant = std::make_shared<InputGrant>(*chosen, env_.stopAccess);
    // Tested after the loop, so that while quitting the unchosen files have been given back too.
    if (env_.isTerminating && env_.isTerminating()) {
        if (grant)
            grant->release();
        return;
    }
    if (!grant)
        return;
    if (!launchCompleted_) {
        pendingOpen_ = PendingOpen{*chosen, std::move(grant)}; // a replaced grant gives its access back
        return;
    }
    MainWindowOpener::openIfNeeded();
    env_.mainQueue->post([this, url = *chosen, grant = std::move(grant)] { env_.postOpen(url, grant); });
}

bool AppLifecycle::handleReopen(bool hasVisibleWindows)
{
    if ((env_.isTerminating && env_.isTerminating()) || hasVisibleWindows || MainWindowOpener::isMounted())
        return true;
    if (MainWindowOpener::open())
        MainWindowOpener::open()();
    return true;
}

} // namespace turnvale
