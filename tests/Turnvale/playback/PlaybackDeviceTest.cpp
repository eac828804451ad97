// The whole chain on the real output: the fixture session is parsed, mapped and
// staged, loaded into the engine on the device graph, played to a PulseAudio
// null sink of the test's own server, and the sink's monitor is recorded. What
// was heard must be, sample for sample, what the engine renders offline from the
// same place, but for what the recorder says it lost. Waits are bounded.
#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/playback/RingBufferPlaybackEngine.h"
#include "Turnvale/staging/EssenceCacheExtractor.h"
#include "Turnvale/staging/ParserEmbeddedEssenceSource.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/Turnvale/playback/PlaybackTestSupport.h"
#include "tests/support/FixturePaths.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace turnvale;
using namespace playbacktest;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 48000;
// How far either side a fault is looked for: two quanta of PipeWire's graph (2,048
// frames each under load), which it drops whole.
constexpr std::size_t kBlock = 4096;
// How PipeWire's graph names the output's node and the recorder's.
constexpr const char* kOutputNodeName = "Turnvale";
constexpr const char* kRecorderNodeName = "turnvale monitor recorder";

// What the engine puts out, from a play at `start`, on a graph without a device.
void renderOffline(const TimelineDocument& document, const std::string& path, const std::shared_ptr<EssenceCache>& cache,
                   const std::vector<TrackMonitorState>& states, RationalTime start, std::int64_t frames,
                   std::vector<float>& left, std::vector<float>& right)
{
    EngineHarness h;
    ASSERT_TRUE(h->load(document, path, RationalTime::zero, {}, true, cache).ready());
    h->setMonitorStates(states);
    h->seek(start);
    ASSERT_TRUE(h.fillAhead(9600));
    h->play();
    left.clear();
    right.clear();
    std::vector<float> blockLeft;
    std::vector<float> blockRight;
    for (std::int64_t done = 0; done < frames; done += 9600) {
        ASSERT_TRUE(h.fillAhead(9600));
        h.pull(9600, 512, blockLeft, blockRight);
        left.insert(left.end(), blockLeft.begin(), blockLeft.end());
        right.insert(right.end(), blockRight.begin(), blockRight.end());
    }
}

} // namespace

TEST(PlaybackDevice, TheSessionIsHeardOnTheSinkSampleForSampleAndTheClockKeepsTheDevicePace)
{
    const fs::path aaf = testsupport::generatedAAFFixturesFolder() / "pt_session_48k.aaf";
    REQUIRE_FIXTURE(aaf);
    turnvale::test::PrivatePulseServer server(
        turnvale::test::PrivatePulseServer::Start::now, turnvale::test::PrivatePulseServer::defaultKind());
    if (!server.answers())
        GTEST_SKIP() << "a private PulseAudio server could not be started";
    turnvale::test::PulseServerOverride useIt(server.server());

    std::ifstream truthFile(testsupport::generatedAAFFixturesFolder() / "pt_session_48k.truth.json");
    const auto truth = nlohmann::json::parse(truthFile);
    // Track A1: dialog at 0-2 s and 3-5 s, a one-second filler between.
    const auto& a1 = truth.at("tracks").at(0);
    const double gapStart = a1.at("fillers").at(0).at("start").get<double>() / 48000;

    keelson::AAFNativeParser parser;
    const keelson::AAFNativeParseResult parsed = parser.parse(aaf);
    const TimelineModelMapping mapping = mapParsedDocument(parsed.document, aaf);
    // An engine disposes of its cache when it goes: one staging per engine.
    stagingtest::ScratchFolder root;
    ParserEmbeddedEssenceSource source(parser);
    const auto staged = [&](const char* folder) {
        auto cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), root.path() / folder);
        StagingProgress progress;
        EssenceCacheExtractor::extractAll(mapping.document, *cache, progress, {}, parsed.documentToken,
                                          mapping.rejections, &source);
        return cache;
    };
    // Only A1 (the dialog) is heard; play from 0.8 s before its gap, so the
    // recording holds sound, the silence of the gap and sound again.
    auto states = TrackMonitorState::makeStates(mapping.document);
    ASSERT_GE(states.size(), 2u);
    for (auto& state : states)
        state.isSoloed = state.trackName == std::optional<std::string>("A1");
    const RationalTime start = rationalFromSeconds(gapStart - 0.8);

    std::vector<float> expectedLeft;
    std::vector<float> expectedRight;
    renderOffline(mapping.document, aaf.string(), staged("offline"), states, start, static_cast<std::int64_t>(5 * kRate), expectedLeft,
                  expectedRight);
    ASSERT_FALSE(expectedLeft.empty());

    // On PipeWire the graph's own count of the cycles in which the output's node or the
    // recorder's was late: what either was to give the sink then is lost, whatever the
    // output wrote, and no PulseAudio client is told.
    const bool onPipeWire = server.kind() == turnvale::test::PrivatePulseServer::Kind::pipewire;
    std::optional<turnvale::test::GraphXruns> graphCycles;
    if (onPipeWire)
        graphCycles.emplace(server.folder());
    std::string graphWhyNot;
    PumpedMainQueue queue;
    std::vector<float> recorded;
    std::uint64_t engineUnderrunFrames = 0;
    // When the output counted an underflow (seconds after Play) and its count then.
    std::vector<std::pair<double, std::uint64_t>> underflows;
    double elapsed = 0;
    double advanced = 0;
    // When the recording's first frame played, seconds after Play.
    double recordingStart = 0;
    // What the recorder lost of what the sink played, and how closely it placed it.
    std::vector<turnvale::test::RecorderLoss> recorderLosses;
    std::size_t lossMargin = 0;
    const auto cache = staged("device");
    {
        RingBufferPlaybackEngine engine(makeDeviceAudioGraph(queue), queue);
        const auto outcome = engine.load(mapping.document, aaf.string(), RationalTime::zero, {}, true, cache);
        ASSERT_TRUE(outcome.ready()) << outcome.noPlayableContent()->message;
        EXPECT_EQ(outcome.ready()->sampleRateHz, 48000);
        engine.setMonitorStates(states);

        // Start from full rings.
        engine.seek(start);
        ASSERT_TRUE(queue.runUntil([&] { return engine.rings()[0]->writeIdx.load() >= 48000; }));
        // A stopped output stops writing after a stretch of silence, and every play after
        // a pause wakes it: play from there, where a resumed stream could lose its start.
        // Idle is a still window after two that moved, since a fresh stream may fill the
        // server's buffer at once and then stall for about a second before it is consumed.
        const auto idleDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int movingWindows = 0;
        bool idle = false;
        std::uint64_t mark = engine.counters->renderCallbacks.load();
        while (!idle && std::chrono::steady_clock::now() < idleDeadline) {
            queue.runFor(std::chrono::milliseconds(300));
            const std::uint64_t now = engine.counters->renderCallbacks.load();
            if (now != mark)
                ++movingWindows;
            else
                idle = movingWindows >= 2;
            mark = now;
        }
        ASSERT_TRUE(idle) << "the stopped output kept writing, or never wrote";
        // The recording runs before the first sound plays, so the sound's start is in
        // it, and until the sound has played out, however long the holes in it.
        turnvale::test::MonitorRecorder recorder(
            20, kRate, turnvale::test::PrivatePulseServer::sinkName, server.server());
        // Nothing is posted while the output waits in silence: look at the
        // recording between short turns of the queue.
        const auto recordingDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!recorder.isRecording() && std::chrono::steady_clock::now() < recordingDeadline)
            queue.runFor(std::chrono::milliseconds(20));
        ASSERT_TRUE(recorder.isRecording());
        const auto startTime = std::chrono::steady_clock::now();
        recordingStart = std::chrono::duration<double>(*recorder.firstFrameAt() - startTime).count();
        const RationalTime startPosition = engine.currentPosition();
        const std::uint64_t underrunsBefore = engine.counters->underrunFrames.load();
        const std::uint64_t underflowsBefore = engine.counters->outputUnderflows.load();
        std::uint64_t counted = 0;
        const auto noteUnderflows = [&] {
            const std::uint64_t now = engine.counters->outputUnderflows.load() - underflowsBefore;
            if (now != counted)
                underflows.emplace_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count(), now);
            counted = now;
        };
        ASSERT_TRUE(engine.play());
        // Plays the 5 s compared, as the clock reads it, and a little more; a clock that
        // stands still stops it after 10 s.
        while (elapsed < 10 && (elapsed < 5.5 || advanced < 5.5)) {
            queue.runFor(std::chrono::milliseconds(50));
            noteUnderflows();
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
            advanced = (engine.advanceHeardClock() - startPosition).seconds();
        }
        engineUnderrunFrames = engine.counters->underrunFrames.load() - underrunsBefore;
        // The graph reports while a stream plays.
        if (graphCycles)
            graphWhyNot = graphCycles->whyNot(10);
        engine.pause();
        // What the server still holds plays out; late notices of underflows arrive.
        queue.runFor(std::chrono::milliseconds(500));
        noteUnderflows();
        recorder.stop();
        engine.teardown();
        recorded = recorder.finish();
        recorderLosses = recorder.losses();
        lossMargin = recorder.lossMarginFrames();
    }
    queue.runPending();

    // Aligned on the first sound, the recording is the offline mix: a dropout, a click,
    // a repeat or a shift anywhere in it shows as a difference. A hole the output
    // counted (the machine kept its writer from the server for too long) is heard as
    // silence, after which the mix goes on from the next frame. What the recorder lost
    // (the machine kept it from the server for too long) is no fault of the output's.
    const turnvale::test::HeardAgainstSent heard =
        turnvale::test::compareHeard(recorded, expectedLeft, expectedRight, recorderLosses, lossMargin, 1e-4f, kBlock);
    const std::uint64_t counted = underflows.empty() ? 0 : underflows.back().second;
    std::string countedAt;
    for (const auto& [at, count] : underflows)
        countedAt += (countedAt.empty() ? " (at " : ", ") + std::to_string(static_cast<int>(at * 1000)) + " ms";
    if (!countedAt.empty())
        countedAt += " after Play)";
    const std::string told = "heard " + std::to_string(heard.comparedFrames)
        + " frames of the mix from its first sound; holes of silence in them: " + heard.holesText(kRate)
        + "; underflows the output counted: " + std::to_string(counted) + countedAt + "; the engine underran "
        + std::to_string(engineUnderrunFrames) + " frames; the recorder lost "
        + std::to_string(heard.recorderLostFrames) + " frames of the mix ("
        + turnvale::test::describedLosses(recorderLosses) + ")";
    std::printf("%s\n", told.c_str());
    std::fflush(stdout);

    ASSERT_TRUE(heard.heardSound) << "nothing heard in " << recorded.size() / 2 << " frames";
    // Frames lost (no silence in their place) are the graph's where it counted a cycle
    // late for either node, a cycle for each such break; frames repeated or changed are
    // never excused.
    const std::size_t graphLate = graphCycles
        ? graphCycles->count(turnvale::test::PrivatePulseServer::sinkName, kOutputNodeName)
            + graphCycles->count(turnvale::test::PrivatePulseServer::sinkName, kRecorderNodeName)
        : 0;
    if (graphCycles)
        std::printf("the graph counted %zu cycles late for the output's node or the recorder's%s%s\n", graphLate,
            graphWhyNot.empty() ? "" : "; ", graphWhyNot.c_str());
    const bool lostByTheGraph = heard.wrongFrame && heard.fault == turnvale::test::HeardAgainstSent::Fault::lost
        && graphLate > 0;
    if (!lostByTheGraph) {
        EXPECT_FALSE(heard.wrongFrame) << "heard otherwise than the mix: " << heard.wrongText() << "; " << told;
    } else {
        std::printf("the graph lost what follows: %s; the mix after it is not compared\n", heard.wrongText().c_str());
    }
    // Each hole is an underflow the output counted at its time; any other is a fault.
    std::vector<turnvale::test::TimedHole> heardHoles;
    for (const auto& hole : heard.holes)
        heardHoles.push_back({recordingStart + static_cast<double>(hole.heardFrom) / kRate,
            recordingStart + static_cast<double>(hole.heardTo) / kRate});
    std::vector<double> underflowTimes;
    std::uint64_t countedBy = 0;
    for (const auto& [at, count] : underflows) {
        for (; countedBy < count; ++countedBy) underflowTimes.push_back(at);
    }
    const std::vector<std::size_t> unexplained = turnvale::test::holesWithoutUnderflow(heardHoles, underflowTimes);
    // On PipeWire a late cycle is a quantum of silence no client is told of: the graph's
    // count takes the holes no underflow explains, and the break above, one cycle each.
    const std::size_t graphHoles = std::min(unexplained.size(), graphLate - (lostByTheGraph ? 1 : 0));
    EXPECT_EQ(unexplained.size(), graphHoles)
        << unexplained.size() << " hole(s) with no underflow counted at their time, the first "
        << heardHoles[unexplained.empty() ? 0 : unexplained.front()].from << " s after Play; the graph counted "
        << graphLate << " cycles late; " << told;
    // Through the first clip, the gap and the second clip (3.8 s from the start).
    if (!heard.wrongFrame) {
        EXPECT_GT(heard.comparedFrames, static_cast<std::size_t>(4 * kRate)) << told;
    }
    // The clock counts what the device consumed: real time, give or take buffering,
    // less the holes heard.
    const double heldUp = static_cast<double>(heard.silentFrames()) / kRate;
    EXPECT_GT(advanced, 0.7 * (elapsed - heldUp)) << "in " << elapsed << " s, with " << heldUp << " s of holes";
    EXPECT_LT(advanced, 1.2 * elapsed) << "in " << elapsed << " s";
    cache->dispose(true);
}

// The comparison above, on recordings made up from a known sound: a hole of silence is
// told apart from a frame lost, repeated or changed, wherever it falls.
TEST(HeardAgainstSent, HolesOfSilenceAreToldApartFromFramesLostRepeatedOrChanged)
{
    using Frames = std::vector<std::pair<float, float>>;
    // 2000 frames of sound (no two alike), 1000 of silence, 2000 of sound.
    Frames sound;
    std::uint32_t state = 12345;
    for (int i = 0; i < 5000; ++i) {
        state = state * 1664525u + 1013904223u;
        const float value = i >= 2000 && i < 3000 ? 0.0f : 0.1f + 0.4f * static_cast<float>(state >> 8) / 16777216.0f;
        sound.emplace_back(value, -value);
    }
    const auto silence = [](std::size_t frames) { return Frames(frames, {0.0f, 0.0f}); };
    const auto inserted = [](Frames frames, std::size_t at, const Frames& extra) {
        frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
        return frames;
    };
    const auto erased = [](Frames frames, std::size_t from, std::size_t to) {
        frames.erase(
            frames.begin() + static_cast<std::ptrdiff_t>(from), frames.begin() + static_cast<std::ptrdiff_t>(to));
        return frames;
    };
    const auto changed = [](Frames frames, std::size_t at, std::pair<float, float> frame) {
        frames[at] = frame;
        return frames;
    };
    // What a recorder that lost frames [from, to) of what it heard writes in their place.
    const auto recorderHole = [](Frames frames, std::size_t from, std::size_t to) {
        std::fill(frames.begin() + static_cast<std::ptrdiff_t>(from), frames.begin() + static_cast<std::ptrdiff_t>(to),
            std::pair<float, float>{0.0f, 0.0f});
        return frames;
    };
    const Frames repeatedBlock(sound.begin() + 688, sound.begin() + 1200);
    // A frame quiet enough to pass for silence, where a hole may start or end.
    const Frames faint = changed(sound, 1200, {5e-5f, -5e-5f});
    // Exact zeros in the sound, as a waveform crossing zero has them: the frame heard
    // next after a block lost, or the first of a block repeated.
    const Frames zeroAfterBlock = changed(sound, 1712, {0.0f, 0.0f});
    const Frames zeroStartingBlock = changed(sound, 688, {0.0f, 0.0f});
    const Frames repeatedFromZero(zeroStartingBlock.begin() + 688, zeroStartingBlock.begin() + 1200);

    using Hole = turnvale::test::HeardAgainstSent::Hole;
    using Fault = turnvale::test::HeardAgainstSent::Fault;
    using Loss = turnvale::test::RecorderLoss;
    // What the recorder says it lost, in frames of what it heard.
    const auto holeLost = [](std::size_t from, std::size_t to) { return Loss{Loss::Kind::hole, from, to, to - from}; };
    const auto skipped = [](std::size_t from, std::size_t to, std::size_t frames) {
        return Loss{Loss::Kind::skip, from, to, frames};
    };
    const auto dropped = [](std::size_t at, std::optional<std::size_t> frames) {
        return Loss{Loss::Kind::overflow, at, at, frames};
    };
    struct Case {
        const char* name;
        Frames sent;
        Frames heard;
        std::vector<Hole> holes;
        std::optional<std::size_t> wrongFrame;
        std::size_t comparedFrames;
        Fault fault = Fault::none;
        std::size_t faultFrames = 0;
        std::vector<Loss> recorderLost = {};
        std::size_t recorderLostFrames = 0; // of the mix
        std::size_t block = 512;
    };
    // The sink's hole of 200 frames at 1300, in a stretch the recorder lost.
    const Frames sinkHoleInRecorderHole = recorderHole(inserted(sound, 1300, silence(200)), 1200, 1712);
    // The sink's hole of 300 frames at 1200, and the recorder skipped the 100 frames after.
    const Frames sinkHoleBeforeSkip = erased(inserted(sound, 1200, silence(300)), 1500, 1600);
    // 600 frames quiet enough to pass for silence at 1200, of which the recorder heard
    // 100 (as silence) and skipped the rest.
    Frames quietStretch = sound;
    std::fill(quietStretch.begin() + 1200, quietStretch.begin() + 1800, std::pair<float, float>{5e-5f, -5e-5f});
    const Frames quietStretchSkipped = inserted(erased(quietStretch, 1200, 1800), 1200, silence(100));
    // A tone (a period of 300 frames) and then other sound, its frames 1250 to 3298 (a
    // quantum of PipeWire's graph) lost: the tone heard on also matches what was sent a
    // few periods away, nearer, until the other sound comes. Its first frame is silent:
    // the mix is counted from the second.
    Frames toneThenSound;
    for (int i = 0; i < 6000; ++i) {
        const float value = i < 3500 ? 0.3f * static_cast<float>(std::sin(2 * M_PI * (i % 300) / 300.0))
                                     : sound[static_cast<std::size_t>(i - 3500)].first;
        toneThenSound.emplace_back(value, -value);
    }
    const std::vector<Case> cases = {
        {"heard whole", sound, sound, {}, std::nullopt, 5000},
        {"a hole in the sound", sound, inserted(sound, 1200, silence(512)), {{1200, 512}}, std::nullopt, 5000},
        {"a hole in the silence sent", sound, inserted(sound, 2500, silence(300)), {{3000, 300}}, std::nullopt, 5000},
        {"two holes", sound, inserted(inserted(sound, 4000, silence(100)), 1200, silence(512)),
            {{1200, 512}, {4000, 100}}, std::nullopt, 5000},
        {"a hole before a faint frame", faint, inserted(faint, 1200, silence(512)), {{1200, 512}}, std::nullopt, 5000},
        {"a faint frame heard as silence", faint, changed(faint, 1200, {0.0f, 0.0f}), {}, std::nullopt, 5000},
        {"the recording stopping early", sound, erased(sound, 3500, 5000), {}, std::nullopt, 3500},
        {"a block lost", sound, erased(sound, 1200, 1712), {}, 1200, 1200, Fault::lost, 512},
        {"a block lost before an exact zero", zeroAfterBlock, erased(zeroAfterBlock, 1200, 1712), {}, 1200, 1200,
            Fault::lost, 512},
        {"a block repeated from an exact zero", zeroStartingBlock, inserted(zeroStartingBlock, 1200, repeatedFromZero),
            {}, 1200, 1200, Fault::repeated, 512},
        {"a few frames lost", sound, erased(sound, 1200, 1203), {}, 1200, 1200, Fault::lost, 3},
        {"a block repeated", sound, inserted(sound, 1200, repeatedBlock), {}, 1200, 1200, Fault::repeated, 512},
        {"a frame repeated", sound, inserted(sound, 4200, Frames(1, sound[4199])), {}, 4200, 4200, Fault::repeated, 1},
        {"a block lost after a hole", sound, erased(inserted(sound, 1200, silence(512)), 1712, 1812), {}, 1200, 1200,
            Fault::lost, 100},
        {"the silence sent cut short", sound, erased(sound, 2200, 2400), {}, 2800, 2800, Fault::lost, 200},
        {"a click", sound, changed(sound, 4500, {sound[4500].first + 0.01f, sound[4500].second}), {}, 4500, 4500,
            Fault::changed},
        {"more than a block lost", sound, erased(sound, 1200, 1900), {}, 1200, 1200, Fault::changed},
        {"a hole the recorder lost", sound, recorderHole(sound, 1200, 1712), {}, std::nullopt, 5000, Fault::none, 0,
            {holeLost(1200, 1712)}, 512},
        {"the same hole, the recorder not saying", sound, recorderHole(sound, 1200, 1712), {}, 1200, 1200, Fault::lost,
            512},
        {"frames the recorder skipped", sound, erased(sound, 1200, 1712), {}, std::nullopt, 5000, Fault::none, 0,
            {skipped(1150, 1250, 512)}, 512},
        {"frames the server dropped and counted", sound, erased(sound, 1200, 1712), {}, std::nullopt, 5000, Fault::none,
            0, {dropped(1200, 512)}, 512},
        {"an overflow notice alone", sound, erased(sound, 1200, 1712), {}, 1200, 1200, Fault::lost, 512,
            {dropped(1200, std::nullopt)}},
        {"more lost than the server counted dropped", sound, erased(sound, 1200, 1712), {}, 1200, 1200, Fault::lost,
            512, {dropped(1200, 200)}},
        {"quiet frames the recorder skipped, more than the silence heard", quietStretch, quietStretchSkipped, {},
            std::nullopt, 5000, Fault::none, 0, {skipped(1250, 1300, 500)}, 500},
        {"a hole of the sink's within one the recorder lost", sound, sinkHoleInRecorderHole, {{1512, 200}},
            std::nullopt, 5000, Fault::none, 0, {holeLost(1200, 1712)}, 312},
        {"a hole of the sink's before frames the recorder skipped", sound, sinkHoleBeforeSkip, {{1300, 300}},
            std::nullopt, 5000, Fault::none, 0, {skipped(1500, 1500, 100)}, 100},
        {"more lost than the recorder lost", sound, erased(recorderHole(sound, 1200, 1712), 1712, 1812), {}, 1200, 1200,
            Fault::lost, 100, {holeLost(1200, 1712)}},
        {"frames the recorder skipped elsewhere", sound, erased(sound, 1200, 1712), {}, 1200, 1200, Fault::lost, 512,
            {skipped(3000, 3100, 512)}},
        {"a quantum lost in a tone", toneThenSound, erased(toneThenSound, 1250, 3298), {}, 1249, 1249, Fault::lost,
            2048, {}, 0, 4096},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The recording starts before the sound and goes on after it.
        std::vector<float> recorded(2 * 300, 0.0f);
        for (const auto& [l, r] : row.heard) {
            recorded.push_back(l);
            recorded.push_back(r);
        }
        recorded.insert(recorded.end(), 2 * 500, 0.0f);
        std::vector<float> sentLeft;
        std::vector<float> sentRight;
        for (const auto& [l, r] : row.sent) {
            sentLeft.push_back(l);
            sentRight.push_back(r);
        }
        std::vector<Loss> recorderLost = row.recorderLost;
        for (Loss& loss : recorderLost) {
            loss.from += 300;
            loss.to += 300;
        }
        const turnvale::test::HeardAgainstSent heard =
            turnvale::test::compareHeard(recorded, sentLeft, sentRight, recorderLost, 64, 1e-4f, row.block);
        EXPECT_TRUE(heard.heardSound);
        ASSERT_EQ(heard.holes.size(), row.holes.size()) << heard.holesText(1);
        for (std::size_t i = 0; i < row.holes.size(); ++i) {
            EXPECT_EQ(heard.holes[i].sentFrame, row.holes[i].sentFrame);
            EXPECT_EQ(heard.holes[i].silentFrames, row.holes[i].silentFrames);
            // Its silence in the recording, silence sent beside it included.
            EXPECT_LE(heard.holes[i].heardFrom, heard.holes[i].heardTo - heard.holes[i].silentFrames);
            for (std::size_t j = heard.holes[i].heardFrom; j < heard.holes[i].heardTo; ++j)
                ASSERT_EQ(recorded[2 * j], 0.0f) << "recorded frame " << j;
            // The whole stretch: the hole may lie anywhere in it.
            EXPECT_NE(recorded[2 * (heard.holes[i].heardFrom - 1)], 0.0f);
            EXPECT_NE(recorded[2 * heard.holes[i].heardTo], 0.0f);
        }
        EXPECT_EQ(heard.wrongFrame, row.wrongFrame);
        EXPECT_EQ(heard.comparedFrames, row.comparedFrames);
        EXPECT_EQ(heard.fault, row.fault) << heard.wrongText();
        EXPECT_EQ(heard.faultFrames, row.faultFrames) << heard.wrongText();
        EXPECT_EQ(heard.recorderLostFrames, row.recorderLostFrames);
    }
}

// Each hole heard is an underflow the output counted at its time: one counted
// elsewhere in the run, or one that another hole took, explains none.
TEST(HeardAgainstSent, EachHoleIsTiedToAnUnderflowCountedAtItsTime)
{
    using turnvale::test::TimedHole;
    struct Case {
        const char* name;
        std::vector<TimedHole> holes; // seconds
        std::vector<double> underflows;
        std::vector<std::size_t> unexplained;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}, {}},
        {"a hole and its underflow", {{2.0, 2.1}}, {2.05}, {}},
        {"counted as the hole begins to be recorded", {{2.0, 2.1}}, {1.8}, {}},
        {"counted late", {{2.0, 2.1}}, {3.0}, {}},
        {"counted well before", {{2.0, 2.1}}, {0.5}, {0}},
        {"counted well after", {{2.0, 2.1}}, {4.0}, {0}},
        {"an underflow counted but no hole", {}, {1.0}, {}},
        {"a hole and no underflow", {{2.0, 2.1}}, {}, {0}},
        {"two holes, one underflow", {{2.0, 2.1}, {2.5, 2.6}}, {2.3}, {1}},
        {"two holes, each its own", {{2.0, 2.1}, {2.5, 2.6}}, {2.05, 2.55}, {}},
        {"two underflows at once for two holes", {{2.0, 2.1}, {2.5, 2.6}}, {2.55, 2.55}, {}},
        {"a hole in a long silence, counted at its end", {{1.0, 3.0}}, {3.5}, {}},
        {"the second hole's underflow counted before the first's", {{2.0, 2.1}, {4.0, 4.1}}, {4.05, 2.05}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(turnvale::test::holesWithoutUnderflow(row.holes, row.underflows), row.unexplained);
    }
}

namespace {

// What the device tests leave running for a while, started in a test process that is
// then killed: each case starts it and tells, on standard error, the processes that
// must end with the test process ("pid N") and the scratch folders it leaves ("folder
// PATH"). An empty answer from `unavailable` lets the case run here.
struct KilledTestProcessCase {
    const char* name;
    std::string (*unavailable)();
    void (*startAndTell)();
};

void PrintTo(const KilledTestProcessCase& row, std::ostream* out) { *out << row.name; }

void tell(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Waits (bounded) until the file holds a line.
bool waitForLineIn(const fs::path& file)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::ifstream in(file);
        std::string line;
        if (std::getline(in, line) && !line.empty())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string defaultSink()
{
    std::string sink = testsupport::runProgram({"timeout", "5", "pactl", "get-default-sink"}).output;
    while (!sink.empty() && (sink.back() == '\n' || sink.back() == ' ')) sink.pop_back();
    return sink;
}

const std::vector<KilledTestProcessCase> killedTestProcessCases = {
    {"APrivateServer", [] { return std::string(); },
        [] {
            // Never destroyed: the process is killed with it running.
            auto* server = new turnvale::test::PrivatePulseServer;
            if (server->pid() != 0 && server->answers()) {
                tell("pid " + std::to_string(server->pid()));
                tell("folder " + fs::path(server->server().substr(std::string("unix:").size())).parent_path().string());
            }
        }},
    {"AMonitorRecorder",
        [] {
            return testsupport::runProgram({"timeout", "5", "pactl", "info"}).exitCode == 0 && !defaultSink().empty()
                ? std::string()
                : std::string("no PulseAudio server with a default sink to record");
        },
        [] {
            // Records a server that outlives the test process, so the recorder has no
            // reason to end but this process's.
            auto* recorder = new turnvale::test::MonitorRecorder(120, kRate, defaultSink());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!recorder->isRecording() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (recorder->isRecording()) {
                tell("pid " + std::to_string(recorder->pid()));
                tell("folder " + recorder->folder().string());
            }
        }},
    {"AnyProgramATestStarts", [] { return std::string(); },
        [] {
            // What the end-to-end test's turnvale and every spawned helper program share.
            auto* scratch = new testsupport::ScratchFolder("turnvale-spawned");
            if (const pid_t pid = testsupport::spawnProgram({"sleep", "600"}, *scratch / "out"); pid != 0)
                tell("pid " + std::to_string(pid));
            tell("folder " + scratch->path().string());
        }},
    {"TheNullSinkScriptsServer",
        [] {
            return testsupport::runProgram({"sh", "-c", "command -v pulseaudio"}).exitCode == 0
                ? std::string()
                : std::string("pulseaudio is not installed");
        },
        [] {
            // A runtime folder of its own, where no server answers: the script starts one.
            auto* scratch = new testsupport::ScratchFolder("turnvale-pulse-script");
            const fs::path runtime = *scratch / "runtime";
            fs::create_directory(runtime);
            fs::permissions(runtime, fs::perms::owner_all);
            const testsupport::RunResult started = testsupport::runProgram(
                {"env", "-u", "PULSE_SERVER", "-u", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR=" + runtime.string(),
                    std::string(TURNVALE_SOURCE_DIR) + "/scripts/pulse-null-sink", "start"});
            std::ifstream pidFile(runtime / "pulse" / "pid");
            pid_t pid = 0;
            if (started.exitCode == 0 && (pidFile >> pid) && pid > 0)
                tell("pid " + std::to_string(pid));
            tell("folder " + scratch->path().string());
        }},
    {"ThePipeWireScriptsServer",
        [] {
            return testsupport::runProgram({"sh", "-c", "command -v pipewire"}).exitCode == 0
                ? std::string()
                : std::string("pipewire is not installed");
        },
        [] {
            // A runtime folder of its own, where no server answers: the script starts
            // pipewire, wireplumber, pipewire-pulse and their bus, and records them.
            auto* scratch = new testsupport::ScratchFolder("turnvale-pipewire-script");
            const testsupport::RunResult started =
                testsupport::runProgram({"env", "-u", "PULSE_SERVER", "XDG_RUNTIME_DIR=" + scratch->path().string(),
                    std::string(TURNVALE_SOURCE_DIR) + "/scripts/pipewire-null-sink", "start"});
            std::ifstream record(*scratch / ("turnvale-pipewire-null-sink." + std::to_string(::getpid()) + ".pid"));
            pid_t pid = 0;
            std::string token;
            while (started.exitCode == 0 && (record >> pid >> token)) tell("pid " + std::to_string(pid));
            tell("folder " + scratch->path().string());
        }},
    {"ThePipeWireScriptsServerWhileItStarts",
        [] {
            return testsupport::runProgram({"sh", "-c", "command -v pipewire"}).exitCode == 0
                ? std::string()
                : std::string("pipewire is not installed");
        },
        [] {
            // Killed once the script has launched the first of its daemons (the bus) and
            // waits for it: the others are yet to come.
            auto* scratch = new testsupport::ScratchFolder("turnvale-pipewire-script");
            const fs::path record = *scratch / ("turnvale-pipewire-null-sink." + std::to_string(::getpid()) + ".pid");
            testsupport::spawnProgram({"env", "-u", "PULSE_SERVER", "XDG_RUNTIME_DIR=" + scratch->path().string(),
                                          std::string(TURNVALE_SOURCE_DIR) + "/scripts/pipewire-null-sink", "start"},
                *scratch / "out");
            if (waitForLineIn(record)) {
                std::ifstream lines(record);
                pid_t pid = 0;
                std::string token;
                while (lines >> pid >> token) tell("pid " + std::to_string(pid));
            }
            tell("folder " + scratch->path().string());
        }},
    {"TheNullSinkScriptsServerWhileItStarts",
        [] {
            return testsupport::runProgram({"sh", "-c", "command -v pulseaudio"}).exitCode == 0
                ? std::string()
                : std::string("pulseaudio is not installed");
        },
        [] {
            // Killed once the daemon runs and before the script has seen it answer: its
            // "pulseaudio" starts the daemon and then takes its time to return.
            auto* scratch = new testsupport::ScratchFolder("turnvale-pulse-script");
            const fs::path runtime = *scratch / "runtime";
            const fs::path bin = *scratch / "bin";
            for (const fs::path& folder : {runtime, bin}) {
                fs::create_directory(folder);
                fs::permissions(folder, fs::perms::owner_all);
            }
            const std::string real = testsupport::runProgram({"sh", "-c", "command -v pulseaudio"}).output;
            std::ofstream(bin / "pulseaudio")
                << "#!/bin/sh\n'" << real.substr(0, real.find('\n')) << "' \"$@\"\nstatus=$?\nsleep 3\nexit $status\n";
            fs::permissions(bin / "pulseaudio", fs::perms::owner_all);
            const char* path = std::getenv("PATH");
            testsupport::spawnProgram(
                {"env", "-u", "PULSE_SERVER", "-u", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR=" + runtime.string(),
                    "PATH=" + bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
                    std::string(TURNVALE_SOURCE_DIR) + "/scripts/pulse-null-sink", "start"},
                *scratch / "out");
            pid_t pid = 0;
            if (waitForLineIn(runtime / "pulse" / "pid") && (std::ifstream(runtime / "pulse" / "pid") >> pid)
                && pid > 0)
                tell("pid " + std::to_string(pid));
            tell("folder " + scratch->path().string());
        }},
};

// Marks every open descriptor above `lowest` close-on-exec.
void closeOnExecAbove(int lowest)
{
    std::vector<int> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > lowest)
            open.push_back(fd);
    }
    for (const int fd : open)
        if (const int flags = ::fcntl(fd, F_GETFD); flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Keeps what a death test's child wrote on standard error.
class KeepsText : public testing::MatcherInterface<const std::string&> {
public:
    explicit KeepsText(std::string& kept) : kept_(kept) {}
    bool MatchAndExplain(const std::string& text, testing::MatchResultListener*) const override
    {
        kept_ = text;
        return true;
    }
    void DescribeTo(std::ostream* out) const override { *out << "anything"; }

private:
    std::string& kept_;
};

} // namespace

class KilledTestProcess : public testing::TestWithParam<KilledTestProcessCase> {};

// However a test process ends (a crash, SIGKILL, CTest's timeout), no PulseAudio
// server or recorder it started outlives it for long.
TEST_P(KilledTestProcess, TakesWhatItStartedWithIt)
{
    const KilledTestProcessCase& row = GetParam();
    if (const std::string why = row.unavailable(); !why.empty())
        GTEST_SKIP() << why;
    // The child runs in a process of its own from the start, as a test process does.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string told;
    EXPECT_EXIT(
        {
            // What it starts does not hold the test's own pipes open: a program left
            // running fails the case instead of hanging it.
            closeOnExecAbove(STDERR_FILENO);
            row.startAndTell();
            ::kill(::getpid(), SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), testing::MakeMatcher(new KeepsText(told)));

    std::vector<pid_t> started;
    std::vector<fs::path> folders;
    std::istringstream lines(told);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("pid ", 0) == 0)
            started.push_back(static_cast<pid_t>(std::stol(line.substr(4))));
        else if (line.rfind("folder ", 0) == 0)
            folders.emplace_back(line.substr(7));
    }
    ASSERT_FALSE(started.empty()) << "nothing was started: " << told;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    const auto allEnded = [&] {
        return std::all_of(started.begin(), started.end(), [](pid_t pid) { return turnvale::test::processEnded(pid); });
    };
    while (!allEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const pid_t pid : started) {
        EXPECT_TRUE(turnvale::test::processEnded(pid)) << "process " << pid << " outlived the test process by 15 s";
        // Not left behind whatever the outcome.
        if (!turnvale::test::processEnded(pid))
            ::kill(pid, SIGKILL);
    }
    for (const fs::path& folder : folders) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

INSTANTIATE_TEST_SUITE_P(, KilledTestProcess, testing::ValuesIn(killedTestProcessCases),
    [](const testing::TestParamInfo<KilledTestProcessCase>& info) { return info.param.name; });

TEST(PlaybackNoDevice, WithoutAServerTheLoadIsDeclined)
{
    // Held until the engine is gone: the graph keeps probing while it lives.
    const char* previous = std::getenv("PULSE_SERVER");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("PULSE_SERVER", "unix:/nonexistent/turnvale-no-server", 1);
    const std::shared_ptr<void> restore(nullptr, [saved](void*) {
        if (saved)
            ::setenv("PULSE_SERVER", saved->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    });
    PumpedMainQueue queue;
    std::unique_ptr<AudioGraph> graph = makeDeviceAudioGraph(queue);
    if (graph->outputFormat().sampleRateHz > 0)
        GTEST_SKIP() << "this machine has an output device outside PulseAudio (ALSA or JACK)";
    StagedEssences staged;
    staged.stageConstant(0, 48000, 4800, 100);
    TimelineDocument document;
    document.tracks = {trackOf(0, {clipAt(0, 4800, 48000, 0)})};
    document.essences = {essenceAt(0, 48000)};
    RingBufferPlaybackEngine engine(std::move(graph), queue);
    const auto outcome = engine.load(document, "/doc.aaf", RationalTime::zero, {}, true, staged.cache);
    ASSERT_TRUE(outcome.noPlayableContent());
    EXPECT_EQ(outcome.noPlayableContent()->message, "engine start failed: no audio output device");
    engine.teardown();
}
