/*
 * These tests drive whole document opens on the test thread, with hand-run queues in place of the
 * real ones. An open goes through parsing, staging and the engine load before it commits a
 * session, and the tests stop, cancel, replace or fail it at those points. They then look at what
 * the coordinator publishes: the outcome and its serial, the session, the preparing phase and the
 * pipeline exit. They also count released file grants, since a grant must be let go when its open
 * fails or its session ends. Work moves on only when a test runs the queues or resumes a paused
 * hook.
 */
#include "CoordinatorTestSupport.h"

#include "Turnvale/staging/EssenceCache.h"

#include <gtest/gtest.h>

#include "tests/support/FixturePaths.h"

#include <map>
#include <numeric>
#include <string>

namespace turnvale {
namespace {

namespace fs = std::filesystem;
using openingtest::CoordinatorHarness;
using openingtest::GrantCounter;
using Exit = DocumentOpenCoordinator::PipelineExit;
using Phase = PreparingPlaybackState::Phase;

fs::path fixture(const std::string& relative)
{
    return openingtest::fixturesFolder() / relative;
}

// Records every pipeline exit.
struct ExitLog {
    // Kept in the order in which the pipelines ended, which is not always the order in which they
    // were opened.
    std::vector<std::pair<Uuid, Exit>> exits;
    DocumentOpenCoordinator::TestHooks hooks()
    {
        DocumentOpenCoordinator::TestHooks hooks;
        hooks.pipelineDidExit = [this](const Uuid& id, Exit how) { exits.emplace_back(id, how); };
        return hooks;
    }
};

// An open can be refused before any pipeline starts. A wrong extension is reported as an outcome,
// while a refusal after the tracker is sealed is silent; both release the grant at once.
TEST(DocumentOpenCoordinator, RefusesOtherExtensionsAndOpensWhileQuitting)
{
    CoordinatorHarness h;
    GrantCounter grants;
    int serialSignals = 0;
    QObject::connect(h.coordinator.get(), &DocumentOpenCoordinator::outcomeSerialChanged, [&serialSignals] { ++serialSignals; });
    // The last extension decides, so a name with .aaf in the middle is refused like one with no
    // extension.
    for (const char* name : {"/x/cut.aaf.wav", "/x/cut", "/x/cut.aif"})
        EXPECT_FALSE(h.coordinator->open(name, grants.make(name), true));
    EXPECT_EQ(grants.stops, 3);
    EXPECT_EQ(h.coordinator->lastOutcome(), OpenOutcome::unsupportedExtension());
    // Three refusals give the same outcome three times, yet the serial rises each time, so an
    // observer can tell a repeat from no change.
    EXPECT_EQ(h.coordinator->outcomeSerial(), 3);
    EXPECT_EQ(serialSignals, 3);

    // After sealing, the grant count goes from 3 to 4 but the serial stays at 3, because no
    // outcome is published for this refusal.
    h.tracker->seal();
    EXPECT_FALSE(h.coordinator->open("/x/cut.AAF", grants.make("/x/cut.AAF"), true));
    EXPECT_EQ(grants.stops, 4);
    EXPECT_EQ(h.coordinator->outcomeSerial(), 3);
    EXPECT_FALSE(h.coordinator->activeOpen());
}

TEST(DocumentOpenCoordinator, DamagedFileIsDeclinedWithItsExplanation)
{
    CoordinatorHarness h;
    const fs::path file = h.scratch.path() / "Empty.AAF";
    // No bytes at all, so the file exists and can be read but is too short to be a compound file.
    openingtest::writeBytes(file, {});
    GrantCounter grants;
    ExitLog log;
    h.coordinator->setTestHooks(log.hooks());
    // The open is accepted because the name is right; the contents are judged later, in the
    // background.
    ASSERT_TRUE(h.coordinator->open(file, grants.make(file), true));
    // The phase is set within the call to open, before any queued work has run.
    EXPECT_EQ(h.coordinator->preparing().phase(), Phase::readingFile);
    EXPECT_DOUBLE_EQ(h.coordinator->preparing().phase1ExpectedSeconds(), 0.5);
    h.settle();
    const auto& outcome = h.coordinator->lastOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, OpenOutcome::Kind::declined);
    // The outcome's message carries the raw parser error, while its failure holds the explanation
    // meant for the user.
    EXPECT_EQ(outcome->message, "Couldn't parse this AAF.\nFile: " + file.string()
                                    + "\nReason: openFailed(underlying: \"CFB I/O error: file too small to be CFB (0 bytes)\")");
    ASSERT_TRUE(outcome->failure);
    EXPECT_EQ(outcome->failure->title, "Couldn\u2019t open \u201CEmpty.AAF\u201D");
    EXPECT_EQ(outcome->failure->message, "This file is empty \u2014 0 bytes, so nothing was ever written into it.");
    EXPECT_EQ(h.coordinator->outcomeSerial(), 1);
    // A decline has to clear the preparing state and the active open as well, or the coordinator
    // would still seem busy.
    EXPECT_EQ(h.coordinator->preparing().phase(), Phase::idle);
    EXPECT_FALSE(h.coordinator->activeOpen());
    EXPECT_EQ(grants.stops, 1);
    ASSERT_EQ(log.exits.size(), 1U);
    EXPECT_EQ(log.exits[0].second, Exit::declined);
}

// Gives each test a fresh coordinator, grant counter and exit log, with two AAF files to open.
// Tests that set hooks of their own start from log.hooks(), because setting new hooks replaces the
// recording one.
class CoordinatorWithFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        good = fixture("generated/mc_turnover_25fps.aaf");
        other = fixture("generated/pt_session_48k.aaf");
        // Without the fixture files the tests are skipped, not failed.
        if (!fs::exists(good) || !fs::exists(other))
            GTEST_SKIP() << "fixtures absent: " << good;
        h.coordinator->setTestHooks(log.hooks());
    }

    // Opens the first file through to a committed session. It uses up one serial and one
    // unreleased grant, so the counts in the tests that call it start from there.
    void openGood()
    {
        ASSERT_TRUE(h.coordinator->open(good, grants.make(good), true));
        h.settle();
        ASSERT_TRUE(h.coordinator->session());
    }

    CoordinatorHarness h;
    GrantCounter grants;
    ExitLog log;
    fs::path good;
    fs::path other;
};

// Follows one document from commit through replacement to close, counting serials and grants on
// the way.
TEST_F(CoordinatorWithFixture, CommitPublishesTheSession)
{
    int sessionSignals = 0;
    QObject::connect(h.coordinator.get(), &DocumentOpenCoordinator::sessionChanged, [&sessionSignals] { ++sessionSignals; });
    openGood();
    const DocumentSession& session = *h.coordinator->session();
    // The 4 is the number of tracks, which the session's document and the monitor states below
    // must match.
    EXPECT_EQ(h.coordinator->lastOutcome(), OpenOutcome::opened(4));
    EXPECT_EQ(h.coordinator->outcomeSerial(), 1);
    // The session is published once, when it is complete, not step by step.
    EXPECT_EQ(sessionSignals, 1);
    EXPECT_EQ(session.url, good);
    EXPECT_EQ(session.sampleRateHz, 48000);
    EXPECT_EQ(session.document->tracks.size(), 4U);
    EXPECT_EQ(h.coordinator->monitorStates().size(), 4U);
    EXPECT_TRUE(session.sourceIdentity);
    EXPECT_EQ(session.canonicalSourceURL, fs::canonical(good));
    // The reasons map each text to a number of clips; their sum is 0 because every clip of this
    // file plays.
    EXPECT_EQ(std::accumulate(session.skippedClipReasons.begin(), session.skippedClipReasons.end(), std::int64_t {0},
                              [](std::int64_t sum, const auto& entry) { return sum + entry.second; }),
              0);
    ASSERT_TRUE(session.sourceGrant);
    EXPECT_FALSE(session.sourceGrant->isReleased()); // moved into the session, not released
    EXPECT_EQ(grants.stops, 0);
    EXPECT_FALSE(h.coordinator->activeOpen());
    EXPECT_EQ(h.coordinator->preparing().phase(), Phase::idle);
    EXPECT_TRUE(h.coordinator->engine().timeline());
    // Engine and session must hold the same cache, as the engine plays from the files the session
    // keeps staged.
    EXPECT_EQ(h.coordinator->engine().essenceCache(), session.essenceCache);
    // The answer is either a set of protected sources or a refusal; a session whose file was
    // identified gets the set.
    EXPECT_TRUE(std::holds_alternative<ProtectedSourceSet>(session.exportProtectedSources()));
    EXPECT_EQ(log.exits.back().second, Exit::committed);

    // A second good open replaces the first and releases its grant.
    ASSERT_TRUE(h.coordinator->open(other, grants.make(other), true));
    h.settle();
    // After the replacement the first file's grant is released and the second's is still held,
    // hence one stop.
    EXPECT_EQ(h.coordinator->session()->url, other);
    EXPECT_EQ(grants.stops, 1);
    EXPECT_EQ(h.coordinator->outcomeSerial(), 2);

    h.coordinator->close();
    EXPECT_FALSE(h.coordinator->session());
    // Closing clears the outcome but still raises the serial, from 2 to 3, so observers learn of
    // the change.
    EXPECT_FALSE(h.coordinator->lastOutcome());
    EXPECT_EQ(h.coordinator->outcomeSerial(), 3);
    EXPECT_EQ(grants.stops, 2);
    EXPECT_FALSE(h.coordinator->engine().timeline());
}

// A file that cannot be parsed is turned down before the open document is touched, so session and
// engine stay as they were.
TEST_F(CoordinatorWithFixture, FailingOpenKeepsTheOpenDocument)
{
    openGood();
    // The identifier is compared afterwards because it shows that this is the same session, not a
    // new one of the same file.
    const Uuid firstSession = h.coordinator->session()->id;
    const fs::path broken = h.scratch.path() / "broken.aaf";
    // 600 bytes of the letter A, which the explanation recognizes as plain text.
    openingtest::writeBytes(broken, std::vector<std::uint8_t>(600, 0x41));
    ASSERT_TRUE(h.coordinator->open(broken, grants.make(broken), true));
    h.settle();
    ASSERT_TRUE(h.coordinator->session());
    EXPECT_EQ(h.coordinator->session()->id, firstSession);
    EXPECT_EQ(h.coordinator->lastOutcome()->kind, OpenOutcome::Kind::declined);
    EXPECT_EQ(h.coordinator->lastOutcome()->failure->message, "This isn\u2019t an AAF file \u2014 it looks like plain text.");
    EXPECT_TRUE(h.coordinator->engine().timeline());
    EXPECT_EQ(grants.stops, 1); // only the failed open's grant
}

// Two opens are held after parsing and resumed in turn, to show that the older one can no longer
// change anything.
TEST_F(CoordinatorWithFixture, SecondOpenSupersedesTheFirstWhileItParses)
{
    std::vector<DocumentOpenCoordinator::Resume> paused;
    auto hooks = log.hooks();
    // Keeping the resume function without calling it parks the pipeline at this point; settle then
    // returns with the open still active.
    hooks.afterParse = [&paused](const Uuid&, DocumentOpenCoordinator::Resume resume) { paused.push_back(std::move(resume)); };
    h.coordinator->setTestHooks(hooks);
    ASSERT_TRUE(h.coordinator->open(good, grants.make(good), true));
    h.settle();
    ASSERT_EQ(paused.size(), 1U);
    // Read now, because the second open takes the place of the active one.
    const Uuid first = h.coordinator->activeOpen()->id;

    ASSERT_TRUE(h.coordinator->open(other, grants.make(other), true));
    EXPECT_EQ(grants.stops, 1); // the first open's grant, at once
    h.settle();
    ASSERT_EQ(paused.size(), 2U);
    // Noted before the old pipeline resumes, so that a change made by it would show.
    const Phase phaseBefore = h.coordinator->preparing().phase();
    // The old pipeline finds that it is no longer the current one and ends within this call,
    // without an outcome: the serial stays at 0.
    paused[0]();
    ASSERT_EQ(log.exits.size(), 1U);
    EXPECT_EQ(log.exits[0], std::make_pair(first, Exit::superseded));
    EXPECT_EQ(h.coordinator->outcomeSerial(), 0);
    EXPECT_EQ(h.coordinator->preparing().phase(), phaseBefore); // the newer open's

    // The newer open was not disturbed and goes on to commit, which gives the first outcome of the
    // test.
    paused[1]();
    h.settle();
    EXPECT_EQ(log.exits.back().second, Exit::committed);
    EXPECT_EQ(h.coordinator->session()->url, other);
    EXPECT_EQ(h.coordinator->outcomeSerial(), 1);
}

// There are two ways to be cancelled. The user's cancel ends the open at once and its pipeline
// later exits as superseded; a cancelled task whose open is still current exits as cancelled and
// reports that itself.
TEST_F(CoordinatorWithFixture, CancelsKeepThePreviousDocument)
{
    openGood();
    const Uuid firstSession = h.coordinator->session()->id;

    // The user's cancel while the next open parses.
    ASSERT_TRUE(h.coordinator->open(other, grants.make(other), true));
    h.coordinator->cancelOpen();
    // The grant goes at the cancel, without waiting for the background parse to come back.
    EXPECT_EQ(grants.stops, 1);
    EXPECT_EQ(h.coordinator->lastOutcome(), OpenOutcome::cancelled());
    h.settle();
    EXPECT_EQ(h.coordinator->session()->id, firstSession);
    // Serial 1 was the good open and 2 is the cancel. The late pipeline adds none, although it
    // runs to its exit in settle.
    EXPECT_EQ(h.coordinator->outcomeSerial(), 2);
    EXPECT_EQ(log.exits.back().second, Exit::superseded);

    // The pipeline's own cancelled exit (its task cancelled while current).
    std::optional<DocumentOpenCoordinator::Resume> paused;
    auto hooks = log.hooks();
    // Parks the pipeline after parsing, so that its task can be cancelled while the open is still
    // the active one.
    hooks.afterParse = [&paused](const Uuid&, DocumentOpenCoordinator::Resume resume) { paused = std::move(resume); };
    h.coordinator->setTestHooks(hooks);
    ASSERT_TRUE(h.coordinator->open(other, grants.make(other), true));
    h.settle();
    ASSERT_TRUE(paused);
    // Cancels the task directly instead of calling cancelOpen, which would take the open away and
    // lead to the superseded exit again.
    h.coordinator->activeOpen()->task->cancel();
    EXPECT_EQ(h.coordinator->openFreshness(h.coordinator->activeOpen()->id), DocumentOpenCoordinator::OpenFreshness::cancelled);
    (*paused)();
    // This time the pipeline has to publish the outcome and release the grant, since nobody else
    // has done so.
    EXPECT_EQ(log.exits.back().second, Exit::cancelled);
    EXPECT_EQ(h.coordinator->lastOutcome(), OpenOutcome::cancelled());
    ASSERT_TRUE(h.coordinator->session());
    EXPECT_EQ(h.coordinator->session()->id, firstSession);
    EXPECT_TRUE(h.coordinator->engine().timeline());
    EXPECT_EQ(grants.stops, 2);
}

// A cache staged for an open that has been cancelled belongs to no session, so the pipeline must
// dispose of it before it exits.
TEST_F(CoordinatorWithFixture, CancelDuringStagingDisposesTheStagedCache)
{
    std::shared_ptr<StagingProgress> progress;
    auto hooks = log.hooks();
    // The progress object is the link to the staging work. Having it tells the test that the
    // pipeline has got that far.
    hooks.didCaptureExtractionProgress = [&progress](const Uuid&, const std::shared_ptr<StagingProgress>& p) { progress = p; };
    std::shared_ptr<EssenceCache> staged;
    hooks.afterExtraction = [&staged](const Uuid&, const std::shared_ptr<EssenceCache>& cache,
                                      DocumentOpenCoordinator::Resume resume) {
        // Keeps a reference to the cache so that its state can still be asked after the pipeline
        // has dropped it, then lets the pipeline go on.
        staged = cache;
        resume();
    };
    h.coordinator->setTestHooks(hooks);
    ASSERT_TRUE(h.coordinator->open(good, grants.make(good), true));
    // Run until the staging job is queued, then cancel before it runs.
    while (!progress) {
        // Both queues are needed in turn, because the stages hand work back and forth between the
        // main thread and the background.
        h.main->runPending();
        h.background->runPending();
    }
    ASSERT_EQ(h.coordinator->preparing().phase(), Phase::readingAudio);
    h.coordinator->cancelOpen();
    // The cancel must reach the staging work through this object, not just the coordinator's own
    // state.
    EXPECT_TRUE(progress->isCancelled());
    h.settle();
    EXPECT_EQ(log.exits.back().second, Exit::superseded);
    // The pipeline that ends later adds no second outcome to the one the cancel published.
    EXPECT_EQ(h.coordinator->outcomeSerial(), 1); // only the cancel's own outcome
    EXPECT_FALSE(h.coordinator->session());
    EXPECT_FALSE(h.coordinator->engine().timeline());
    // Shows that the extraction hook was reached despite the cancel, so there is a cache to check.
    ASSERT_TRUE(staged);
    EXPECT_TRUE(staged->isDisposed());
}

// Once an open gets as far as the engine load, the previous document cannot be kept: a decline
// there leaves nothing open, unlike a file that fails to parse.
TEST_F(CoordinatorWithFixture, EngineDeclineTearsDownThePreviousSession)
{
    openGood();
    auto hooks = log.hooks();
    // Answers in place of the engine's own load, so a missing device can be played out on a
    // harness that has one.
    hooks.engineLoad = [](const Uuid&, const TimelineDocument&, const std::shared_ptr<EssenceCache>&) {
        return RingBufferPlaybackEngine::LoadOutcome {RingBufferPlaybackEngine::LoadOutcome::NoPlayableContent {
            "engine start failed: no audio output device", {}}};
    };
    h.coordinator->setTestHooks(hooks);
    ASSERT_TRUE(h.coordinator->open(other, grants.make(other), true));
    h.settle();
    // Session, monitor states and timeline must go together, or the window would show tracks the
    // engine no longer has.
    EXPECT_FALSE(h.coordinator->session());
    EXPECT_TRUE(h.coordinator->monitorStates().empty());
    EXPECT_FALSE(h.coordinator->engine().timeline());
    EXPECT_EQ(h.coordinator->lastOutcome(),
              OpenOutcome::loadFailed("Could not prepare this AAF for playback: engine start failed: no audio output device"));
    EXPECT_EQ(grants.stops, 2); // the first session's and the declined open's
    EXPECT_EQ(log.exits.back().second, Exit::failed);
}

// The file is opened through a symbolic link and replaced while the open is under way. The session
// must then admit that it cannot say which file it read.
TEST_F(CoordinatorWithFixture, ReplacedFileLosesItsIdentityAndLinksResolve)
{
    const fs::path copy = h.scratch.path() / "copy.aaf";
    fs::copy_file(good, copy);
    const fs::path link = h.scratch.path() / "link.aaf";
    fs::create_symlink(copy, link);
    auto hooks = log.hooks();
    // Runs between parsing and the later stages, when the contents have been read but the session
    // has not been made.
    hooks.afterParse = [&](const Uuid&, DocumentOpenCoordinator::Resume resume) {
        const fs::path replacement = h.scratch.path() / "replacement.aaf";
        fs::copy_file(good, replacement);
        // The rename puts a different file with the same contents under the old name, so comparing
        // contents would not reveal the change.
        fs::rename(replacement, copy);
        resume();
    };
    h.coordinator->setTestHooks(hooks);
    // An open without a grant is allowed; there is then nothing to release.
    ASSERT_TRUE(h.coordinator->open(link, nullptr, true));
    h.settle();
    ASSERT_TRUE(h.coordinator->session());
    // Losing the identity does not fail the open. The document still opens, and what is lost is
    // the protection of its source on export.
    EXPECT_FALSE(h.coordinator->session()->sourceIdentity);
    // The address stays the link the user chose, while the canonical one is what the link leads
    // to.
    EXPECT_EQ(h.coordinator->session()->url, link);
    EXPECT_EQ(h.coordinator->session()->canonicalSourceURL, fs::canonical(copy));
    const auto refusal = h.coordinator->session()->exportProtectedSources();
    // Export gets a refusal with a reason instead of a set that might protect the wrong file.
    ASSERT_TRUE(std::holds_alternative<SourceProtectionUnavailable>(refusal));
    EXPECT_EQ(std::get<SourceProtectionUnavailable>(refusal).reason, "the opened AAF could not be identified");
}

// The first argument of toggleMonitorFlag chooses the flag, false for mute and true for solo, and
// the answer is the value that was set.
TEST_F(CoordinatorWithFixture, MonitorToggles)
{
    openGood();
    auto& c = *h.coordinator;
    const std::int64_t first = c.monitorStates()[0].id;
    const std::int64_t second = c.monitorStates()[1].id;
    // Leaves the first track muted and the second not, so the group starts out mixed.
    c.toggleMute(first);
    // A mixed group is switched on as a whole: one muted and one not become both muted. Turning
    // each track over by itself would just swap them.
    EXPECT_EQ(c.toggleMonitorFlag(false, {first, second}), true);
    EXPECT_TRUE(c.monitorStates()[0].isMuted && c.monitorStates()[1].isMuted);
    // Now that both are muted, the same call clears both.
    EXPECT_EQ(c.toggleMonitorFlag(false, {first, second}), false);
    EXPECT_FALSE(c.monitorStates()[0].isMuted || c.monitorStates()[1].isMuted);
    // No track has the identifier 99, so nothing is set and there is no value to answer.
    EXPECT_EQ(c.toggleMonitorFlag(true, {99}), std::nullopt);
    c.toggleSolo(second);
    EXPECT_TRUE(c.monitorStates()[1].isSoloed);
}

// Both failures come after a good parse, so they are reported as load failures and not as declined
// files.
TEST(DocumentOpenCoordinator, NoOutputDeviceAndStagingFailureAreLoadFailures)
{
    const fs::path good = fixture("generated/mc_turnover_25fps.aaf");
    REQUIRE_FIXTURE(good);
    {
        // A rate of 0 stands for a machine without an output device, so here the engine itself
        // gives the answer that another test supplies through a hook.
        CoordinatorHarness h(0);
        ASSERT_TRUE(h.coordinator->open(good, nullptr, true));
        h.settle();
        EXPECT_EQ(h.coordinator->lastOutcome(),
                  OpenOutcome::loadFailed("Could not prepare this AAF for playback: engine start failed: no audio output device"));
        EXPECT_FALSE(h.coordinator->session());
        EXPECT_FALSE(h.coordinator->engine().timeline());
    }
    {
        // A staging root that is a file: the staging run fails; the open document stays.
        openingtest::ScratchFolder elsewhere;
        // A plain file where a folder is expected, so the staged copies cannot be written beneath
        // it.
        const fs::path notAFolder = elsewhere.path() / "file";
        openingtest::writeBytes(notAFolder, {1});
        CoordinatorHarness h(48000, notAFolder);
        GrantCounter grants;
        DocumentOpenCoordinator::TestHooks hooks;
        int loads = 0;
        // Would report success if it were reached. A count of 0 below therefore shows that the
        // open failed before the engine was asked.
        hooks.engineLoad = [&loads](const Uuid&, const TimelineDocument&, const std::shared_ptr<EssenceCache>&) {
            ++loads;
            return RingBufferPlaybackEngine::LoadOutcome{
                RingBufferPlaybackEngine::LoadOutcome::Ready{2, 48000, std::nullopt, {}, {}}};
        };
        h.coordinator->setTestHooks(hooks);
        ASSERT_TRUE(h.coordinator->open(good, grants.make(good), true));
        h.settle();
        ASSERT_EQ(h.coordinator->lastOutcome()->kind, OpenOutcome::Kind::loadFailed);
        // Just the opening words are compared, as the rest depends on the error the system gives.
        EXPECT_TRUE(h.coordinator->lastOutcome()->message.starts_with("Could not prepare this AAF for playback: "))
            << h.coordinator->lastOutcome()->message;
        EXPECT_EQ(loads, 0);
        EXPECT_EQ(grants.stops, 1);
        EXPECT_EQ(h.coordinator->preparing().phase(), Phase::idle);
    }
}

// The harness builds its coordinator with the shared parser; this one parses
// through the given operations instead.
void useParser(CoordinatorHarness& h, const AAFParserSelector::ParserOperations& parser)
{
    // The harness's coordinator is replaced, so hooks set before this call are lost and must be
    // set afterwards. Queues, tracker and staging root are those of the harness, which keeps
    // settle working. No scheduleAfter is given here, so h.delays does not see this coordinator's
    // delayed work, and a test of the stall watch has to use the harness as built.
    DocumentOpenCoordinator::Services services;
    services.mainQueue = h.main;
    services.audioGraph = std::make_unique<OfflineAudioGraph>(48000);
    auto queue = h.background;
    services.runInBackground = [queue](std::function<void()> work) { queue->submit(std::move(work)); };
    services.runLoader = services.runInBackground;
    services.parser = parser;
    services.retirementTracker = h.tracker;
    services.stagingRoot = h.scratch.path() / "staging";
    h.coordinator = std::make_unique<DocumentOpenCoordinator>(std::move(services));
}

// The file's format record for one clip's source is missing: the commit adds
// that clip to the skipped-clip reasons the engine gave.
TEST(DocumentOpenCoordinator, MissingFormatRecordsJoinTheSkippedReasons)
{
    const fs::path good = fixture("generated/mc_turnover_25fps.aaf");
    REQUIRE_FIXTURE(good);
    CoordinatorHarness h;
    auto parser = AAFParserSelector::ParserOperations::shared();
    // The real parse is copied before the member is overwritten; the new function calls the copy
    // and so does not call itself.
    const auto realParse = parser.parse;
    parser.parse = [realParse](const fs::path& url) {
        keelson::AAFNativeParseResult result = realParse(url);
        // Checked access, so a fixture without a track, clip or reference fails with an exception
        // and not by reading past the end.
        auto& reference = result.document.tracks.at(0).clips.at(0).sourceReferences.at(0);
        // An index of -1 leaves the reference without an essence, as when the file has no record
        // for its source.
        reference.essenceIndex = -1;
        // The diagnostic names the same source identifier as the reference. That match is what
        // lets the clip be counted under the missing record.
        result.document.diagnostics.push_back({"source.description_missing", "source", "/x", "no descriptor",
                                               {{"source_mob_id", reference.sourceMobID->hex}, {"master_name", "A"}}});
        return result;
    };
    useParser(h, parser);
    ASSERT_TRUE(h.coordinator->open(good, nullptr, true));
    h.settle();
    ASSERT_TRUE(h.coordinator->session());
    const auto& reasons = h.coordinator->session()->skippedClipReasons;
    ASSERT_TRUE(reasons.contains("audio format record missing from the file"));
    // One reference of one clip was changed, so the count is 1.
    EXPECT_EQ(reasons.at("audio format record missing from the file"), 1);
}

// A loader that reads nothing for the stall limit (its file's drive or network
// share stopped answering) is given up with a failure of its own; a sign of
// life re-arms the watch, building ends it, and whatever a given-up loader
// answers later is dropped. The manual background stands for a read that
// never returns until the test lets it.
TEST(DocumentOpenCoordinator, AStalledLoaderIsGivenUpWithItsOwnFailure)
{
    CoordinatorHarness h;
    const fs::path file = h.scratch.path() / "share.aaf";
    openingtest::writeBytes(file, {1, 2, 3});
    GrantCounter grants;
    ExitLog log;
    std::function<void(const LoaderProgress&)> loader;
    DocumentOpenCoordinator::TestHooks hooks = log.hooks();
    // The first forwarder passes on the loader's progress. The test calls it by hand to play a
    // loader that is still reading. The hook runs again for the second open and replaces the
    // function.
    hooks.didCaptureProgressForwarders = [&loader](const Uuid&, auto forwarder, auto) { loader = std::move(forwarder); };
    h.coordinator->setTestHooks(hooks);

    ASSERT_TRUE(h.coordinator->open(file, grants.make(file), true));
    // Runs the main queue alone, so the loader stays queued in the background as if its read were
    // stuck.
    h.main->runPending();
    ASSERT_EQ(h.delays->pendingCount(), 1U);
    EXPECT_EQ(h.delays->nextDelay(), DocumentOpenCoordinator::loaderStallSeconds);
    // A report that bytes were read; the watch needs it to be newer than its last look.
    loader(LoaderProgress::readingFile(4194304));
    h.main->runPending();
    // The first firing finds that progress and arms one new watch instead of giving up. fireAll
    // leaves that one waiting, so a single delay is pending afterwards.
    h.delays->fireAll();
    EXPECT_FALSE(h.coordinator->lastOutcome());
    ASSERT_EQ(h.delays->pendingCount(), 1U);

    // Nothing has been read since the watch was armed again, so this firing gives the loader up.
    h.delays->fireAll();
    const auto& outcome = h.coordinator->lastOutcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, OpenOutcome::Kind::declined);
    EXPECT_EQ(outcome->message, "Couldn't read this AAF.\nFile: " + file.string()
                                    + "\nReason: the file did not answer for 20 seconds");
    ASSERT_TRUE(outcome->failure);
    EXPECT_EQ(outcome->failure->title, "Couldn\u2019t open \u201Cshare.aaf\u201D");
    EXPECT_EQ(outcome->failure->message,
              "This file isn\u2019t answering: the drive or network share that holds it has stopped responding.");
    // There is no parser error to show, so the diagnostic repeats the outcome's message.
    EXPECT_EQ(outcome->failure->diagnostic, outcome->message);
    EXPECT_EQ(h.coordinator->preparing().phase(), Phase::idle);
    EXPECT_FALSE(h.coordinator->activeOpen());
    EXPECT_EQ(grants.stops, 1);
    EXPECT_EQ(h.coordinator->outcomeSerial(), 1);
    ASSERT_EQ(log.exits.size(), 1U);
    EXPECT_EQ(log.exits[0].second, Exit::declined);
    // A watch left behind could fire into a later open.
    EXPECT_EQ(h.delays->pendingCount(), 0U);

    // The loader wakes at last: its answer changes nothing.
    h.settle();
    // Settling let the loader run and answer, yet neither the serial nor the list of exits has
    // grown.
    EXPECT_EQ(h.coordinator->outcomeSerial(), 1);
    EXPECT_EQ(log.exits.size(), 1U);

    // A loader that has read the file and builds is not watched any more.
    ASSERT_TRUE(h.coordinator->open(file, grants.make(file), true));
    h.main->runPending();
    // This goes to the second open's forwarder. Building means that the file has been read, so a
    // long silence is no longer a sign of a stuck drive.
    loader(LoaderProgress::buildingTimeline());
    h.main->runPending();
    // The watch that was already armed still fires, but it neither gives up nor arms another.
    h.delays->fireAll();
    EXPECT_EQ(h.coordinator->outcomeSerial(), 1);
    EXPECT_EQ(h.delays->pendingCount(), 0U);
    h.settle();
    ASSERT_TRUE(h.coordinator->lastOutcome());
    EXPECT_EQ(h.coordinator->lastOutcome()->kind, OpenOutcome::Kind::declined);
    // Once the loader may run, the three bytes are declined in the ordinary way, which raises the
    // serial from 1 to 2.
    EXPECT_EQ(h.coordinator->outcomeSerial(), 2);
}

// A two-channel clip: its first channel's media is offline (the engine skips
// the clip for it), its second channel's source has no format record in the
// file. The clip is one skipped clip, not one per cause.
TEST(DocumentOpenCoordinator, AClipSkippedForTwoReasonsCountsOnce)
{
    const fs::path linked = fixture("generated/mc_linked_wav.aaf");
    REQUIRE_FIXTURE(linked);
    CoordinatorHarness h;
    auto parser = AAFParserSelector::ParserOperations::shared();
    const auto realParse = parser.parse;
    parser.parse = [realParse](const fs::path& url) {
        keelson::AAFNativeParseResult result = realParse(url);
        auto& references = result.document.tracks.at(0).clips.at(0).sourceReferences;
        // Taken before the references are changed, as it is the key for finding the essence that
        // is to go offline.
        const std::int64_t offline = references.at(0).essenceIndex;
        // The essence is matched by its own index field, not by its place in the list. Both paths
        // are changed so that neither leads to the real media.
        for (auto& essence : result.document.essences) {
            if (essence.index == offline) {
                essence.originalFilePath = "/offline/gone.wav";
                essence.usableFilePath = "/offline/gone.wav";
            }
        }
        // Starts as a copy of the first reference and then gets no essence, the second channel and
        // a source of its own, so the clip has two separate reasons to be skipped.
        keelson::AAFParsedSourceReference second = references.at(0);
        second.essenceIndex = -1;
        second.channel = 2;
        // A made-up identifier of 64 hexadecimal digits; the diagnostic below must use the same
        // one to be tied to this reference.
        const std::string mob(64, 'e');
        second.sourceMobID = keelson::AAFParsedMobID {keelson::AAFParsedText("urn:made-up"), keelson::AAFParsedText(mob)};
        references.push_back(second);
        result.document.diagnostics.push_back(
            {"source.description_missing", "source", "/x", "no descriptor", {{"source_mob_id", mob}, {"master_name", "B"}}});
        return result;
    };
    useParser(h, parser);
    ASSERT_TRUE(h.coordinator->open(linked, nullptr, true));
    h.settle();
    ASSERT_TRUE(h.coordinator->session());
    const auto& reasons = h.coordinator->session()->skippedClipReasons;
    std::int64_t total = 0;
    // Sums over the reasons, because the test is about the number of clips and not about which
    // reason wins.
    for (const auto& [reason, count] : reasons)
        total += count;
    // Both clips of the offline source, each once.
    EXPECT_EQ(total, 2) << ::testing::PrintToString(reasons);
}

// With nothing open, close and cancel still raise the serial, but close leaves no outcome while
// cancel publishes one.
TEST(DocumentOpenCoordinator, CloseAndCancelWithNothingLoaded)
{
    CoordinatorHarness h;
    h.coordinator->close();
    EXPECT_EQ(h.coordinator->outcomeSerial(), 1);
    EXPECT_FALSE(h.coordinator->lastOutcome());
    h.coordinator->cancelOpen();
    EXPECT_EQ(h.coordinator->outcomeSerial(), 2);
    EXPECT_EQ(h.coordinator->lastOutcome(), OpenOutcome::cancelled());
    h.coordinator->toggleMute(3); // nothing to toggle: harmless
    EXPECT_TRUE(h.coordinator->monitorStates().empty());
}

// An editor's sequence whose six sound clips come from media linked in place
// (a MultipleDescriptor holding a picture and a PCM descriptor, locating a
// movie file): nothing plays, and each clip is counted with that reason
// instead of being passed over.
TEST(DocumentOpenCoordinatorFixtures, ClipsOfMediaDescribedInsideAMultipleDescriptorAreCounted)
{
    const fs::path path = openingtest::fixturesFolder() / "editors" / "2997fps-DFTC.aaf";
    if (!fs::exists(path))
        GTEST_SKIP() << "fixture absent: " << path;
    CoordinatorHarness h;
    ASSERT_TRUE(h.coordinator->open(path, nullptr, true));
    h.settle();
    // A session is committed although nothing in it can play, and the reasons for the skipped
    // clips are found there.
    ASSERT_TRUE(h.coordinator->session());
    // The whole map is compared, so a second reason beside this one would fail the test as well.
    EXPECT_EQ(h.coordinator->session()->skippedClipReasons,
        (std::map<std::string, std::int64_t>{{"media described inside a multiple descriptor", 6}}));
}

// Every AAF of the shared fixtures ends in a committed session or in the
// failure its content calls for; the generated ones play every clip.
TEST(DocumentOpenCoordinatorFixtures, EveryFixtureOpensOrIsExplained)
{
    const fs::path root = openingtest::fixturesFolder();
    if (!fs::exists(root))
        GTEST_SKIP() << "fixtures absent: " << root;
    // The folder name is used again below, because the generated files are held to a stricter
    // result than the others.
    for (const char* folder : {"generated", "editors", "library"}) {
        for (const auto& entry : fs::directory_iterator(root / folder)) {
            if (entry.path().extension() != ".aaf")
                continue;
            // A new harness for each file, so that no session or staged media carries over from
            // the one before.
            CoordinatorHarness h;
            ASSERT_TRUE(h.coordinator->open(entry.path(), nullptr, true));
            h.settle();
            const auto& outcome = h.coordinator->lastOutcome();
            // Stops before the outcome is read below; an open that published none would otherwise
            // be dereferenced.
            ASSERT_TRUE(outcome) << entry.path();
            SCOPED_TRACE(entry.path().string());
            switch (outcome->kind) {
            case OpenOutcome::Kind::opened: {
                const DocumentSession& session = *h.coordinator->session();
                const std::int64_t skipped = std::accumulate(session.skippedClipReasons.begin(), session.skippedClipReasons.end(),
                    std::int64_t {0}, [](std::int64_t sum, const auto& e) { return sum + e.second; });
                // Files from real editors may refer to media that is not at hand, so skipped clips
                // are accepted there but not in generated files.
                if (std::string(folder) == "generated") {
                    EXPECT_EQ(skipped, 0);
                }
                break;
            }
            case OpenOutcome::Kind::declined:
                // A decline has to come with an explanation that is not empty, and a generated
                // file may not be declined at all.
                ASSERT_TRUE(outcome->failure);
                EXPECT_FALSE(outcome->failure->message.empty());
                EXPECT_NE(std::string(folder), "generated");
                break;
            case OpenOutcome::Kind::loadFailed:
                // A load failure must give one of these two messages; any other text points to a
                // path this test does not expect.
                EXPECT_TRUE(outcome->message.starts_with("Could not prepare this AAF for playback: ")
                            || outcome->message == "Document opened but no timeline available.");
                EXPECT_NE(std::string(folder), "generated");
                break;
            // Nothing here cancels an open or uses another extension, so the remaining kinds of
            // outcome would be a mistake.
            default:
                ADD_FAILURE() << "unexpected outcome";
            }
        }
    }
}

} // namespace
} // namespace turnvale
