/*
 * Drives the application lifecycle through launch, file hand-overs, quitting and reopening, with
 * each outside effect replaced by a recorder. Files handed over before launch are held as a
 * pending open; finishLaunching() runs the start-up chores and queues the rest, and the manual
 * queue then opens the window and posts the file. Each file's access must be given back through
 * stopAccess, either when it is refused or replaced or when its grant is dropped.
 */
#include "Turnvale/shell/AppLifecycle.h"
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/shell/FileAccess.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

struct LifecycleHarness {
    ManualMainQueue queue;
    bool terminating = false;
    std::vector<std::string> chores;
    std::vector<fs::path> stopped;
    std::vector<std::pair<fs::path, std::shared_ptr<InputGrant>>> posted;
    int windowOpens = 0;
    // Declared last because environment() hands out the address of the queue and callbacks that
    // write to the members above, which must exist by then.
    AppLifecycle lifecycle{environment()};

    LifecycleHarness()
    {
        // The opener's state is shared by the whole process, so each harness starts from an
        // unmounted window.
        MainWindowOpener::isMounted() = false;
        MainWindowOpener::open() = [this] { ++windowOpens; };
    }
    ~LifecycleHarness()
    {
        // The opener holds a lambda that captures this harness and must not outlive it.
        MainWindowOpener::open() = nullptr;
        MainWindowOpener::isMounted() = false;
    }

    AppLifecycle::Environment environment()
    {
        AppLifecycle::Environment env;
        env.mainQueue = &queue;
        env.isTerminating = [this] { return terminating; };
        env.ignoreBrokenPipe = [this] { chores.push_back("sigpipe"); };
        env.applyDebugAppearance = [this] { chores.push_back("appearance"); };
        env.sweepStaleFolders = [this] { chores.push_back("sweep"); };
        // Reads the launch flag when the chore runs, which shows that launch already counts as
        // completed by then.
        env.registerHelpSearch = [this] {
            chores.push_back(std::string("help search, launched=") + (lifecycle.launchCompleted() ? "yes" : "no"));
        };
        env.schedulePrewarmOpenDialog = [this] { chores.push_back("prewarm"); };
        env.stopAccess = [this](const fs::path& url) { stopped.push_back(url); };
        // Keeping the grant in posted keeps the file's access open until a test clears the list.
        env.postOpen = [this](const fs::path& url, std::shared_ptr<InputGrant> grant) {
            posted.emplace_back(url, std::move(grant));
        };
        return env;
    }
};

TEST(AppLifecycle, AFileBeforeLaunchWaitsAndIsPostedAfterTheWindowOpens)
{
    LifecycleHarness h;
    h.lifecycle.handleOpenURLs({"/media/first.aaf"});
    h.lifecycle.handleOpenURLs({"/media/second.AAF"}); // replaces the first, whose access goes back
    EXPECT_EQ(h.stopped, std::vector<fs::path>{"/media/first.aaf"});
    ASSERT_TRUE(h.lifecycle.pendingOpen());
    EXPECT_EQ(h.lifecycle.pendingOpen()->url, "/media/second.AAF");

    h.lifecycle.finishLaunching();
    EXPECT_EQ(
        h.chores, (std::vector<std::string>{"sigpipe", "appearance", "sweep", "help search, launched=yes", "prewarm"}));
    // The pending file has already moved to the queue, but nothing is posted until the queue runs.
    EXPECT_FALSE(h.lifecycle.pendingOpen());
    EXPECT_TRUE(h.posted.empty());
    EXPECT_EQ(h.windowOpens, 0);
    h.queue.runPending(); // one turn opens the window, the next posts
    EXPECT_EQ(h.windowOpens, 1);
    ASSERT_EQ(h.posted.size(), 1u);
    EXPECT_EQ(h.posted[0].first, "/media/second.AAF");
    ASSERT_TRUE(h.posted[0].second);
    EXPECT_FALSE(h.posted[0].second->isReleased()); // the receiver owns its release now
}

TEST(AppLifecycle, OnlyTheFirstAAFOfAHandOverOpens)
{
    struct Case {
        std::vector<fs::path> urls;
        std::optional<fs::path> opened;
        std::vector<fs::path> stopped;
    };
    // The extension is matched without regard to case and only the last one counts, so
    // file.aaf.mov is refused. The same path given twice opens once.
    const std::vector<Case> cases{
        {{"/m/a.mov", "/m/b.aaf", "/m/c.AAF"}, fs::path("/m/b.aaf"), {"/m/a.mov", "/m/c.AAF"}},
        {{"/m/only.mov"}, std::nullopt, {"/m/only.mov"}},
        {{"/m/x.aaf", "/m/x.aaf"}, fs::path("/m/x.aaf"), {"/m/x.aaf"}},
        {{"/m/noextension", "/m/file.aaf.mov"}, std::nullopt, {"/m/noextension", "/m/file.aaf.mov"}},
    };
    for (const Case& c : cases) {
        LifecycleHarness h;
        h.lifecycle.finishLaunching();
        // With the window already mounted, the file is posted without opening another.
        MainWindowOpener::isMounted() = true;
        h.lifecycle.handleOpenURLs(c.urls);
        h.queue.runPending();
        EXPECT_EQ(h.windowOpens, 0);
        if (c.opened) {
            ASSERT_EQ(h.posted.size(), 1u);
            EXPECT_EQ(h.posted[0].first, *c.opened);
        } else {
            EXPECT_TRUE(h.posted.empty());
        }
        h.posted.clear(); // drops the grant: a duplicate-only list stops it here, once
        // Refused files come first and the opened one last, when its grant goes. The first row
        // gives a.mov, c.AAF, b.aaf.
        std::vector<fs::path> want = c.stopped;
        if (c.opened)
            want.push_back(*c.opened);
        EXPECT_EQ(h.stopped, want);
    }
}

TEST(AppLifecycle, WhileQuittingHandOversAreRefusedAndReopenIgnored)
{
    LifecycleHarness h;
    h.lifecycle.finishLaunching();
    h.terminating = true;
    h.lifecycle.handleOpenURLs({"/m/late.aaf"});
    h.queue.runPending();
    EXPECT_TRUE(h.posted.empty());
    EXPECT_EQ(h.stopped, std::vector<fs::path>{"/m/late.aaf"}); // once
    // Reopen still reports true while quitting, yet no window opens although none is mounted.
    EXPECT_TRUE(h.lifecycle.handleReopen(false));
    EXPECT_EQ(h.windowOpens, 0);
}

TEST(AppLifecycle, ReopenBringsTheClosedWindowBackOnly)
{
    LifecycleHarness h;
    EXPECT_TRUE(h.lifecycle.handleReopen(true));
    EXPECT_EQ(h.windowOpens, 0);
    MainWindowOpener::isMounted() = true;
    EXPECT_TRUE(h.lifecycle.handleReopen(false));
    EXPECT_EQ(h.windowOpens, 0);
    MainWindowOpener::isMounted() = false;
    // Only a false argument together with an unmounted window opens one, and it happens at once,
    // without a turn of the queue.
    EXPECT_TRUE(h.lifecycle.handleReopen(false));
    EXPECT_EQ(h.windowOpens, 1);
    EXPECT_FALSE(AppLifecycle::quitsOnLastWindowClosed());
}

} // namespace
} // namespace turnvale
