#pragma once

// The device suites' verdict on a play, once the output has stopped: our side where the
// output hands frames to the server, by the server's own account, then what the sink was
// heard to play by the one rule, and what it lost downstream told with the server's
// counts.

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/platform/audio/OutputTestSeam.h"
#include "tests/Turnvale/platform/audio/HandOverProof.h"
#include "tests/Turnvale/platform/audio/PulseTestSupport.h"
#include "tests/Turnvale/platform/audio/RenderFault.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace turnvale::test {

// A part of what the output gave, from its write `from` to `to`, and the play it was to
// give there; and the play's frames its maker, by its own count, did not make whole.
struct GivenPart {
    const Play& play;
    std::size_t from = 0;
    std::size_t to = std::numeric_limits<std::size_t>::max();
    std::vector<DrySpan> dry = {};
};

// Whether the test itself makes the output's stream run dry (it stalls the server or the
// writer, starves or suspends the sink, ends a stream): its holes are then the test's.
// Otherwise a hole of our stream while its sound played is a fault of the play.
enum class Stalls { none, theTestMakesThem };

// Our side: each part of what was given is its play (silence within it a fault where
// `silenceIsAFault`), and the account is whole. A play whose maker ran dry fails as
// starved, with the breaks its own count explains; the hand-over is judged without
// them. Then each recording, made by its recorder, is judged against what was given.
// `graph` is PipeWire's count of late cycles, if any. `stalls` says whose the holes are.
using HeardBy = std::pair<const std::vector<float>*, const MonitorRecorder*>;
inline void expectTheHandOverWhole(const std::optional<OutputAccount>& account, const GivenStream& given,
    const std::vector<GivenPart>& parts, bool silenceIsAFault, const std::vector<HeardBy>& heard,
    const GraphXruns* graph = nullptr, Stalls stalls = Stalls::none)
{
    std::string broken = accountBroken(account, given.frames());
    // A hole the server made while it had been given all it asked for is its own: told
    // with its counts, never ours.
    if (stalls == Stalls::none && account && account->holesHeard > account->holesTheServerMade)
        broken += "the server told " + std::to_string(account->holesHeard - account->holesTheServerMade)
            + " underflows of the output's stream while its sound played and it was owed what it had asked for: "
              "holes heard; ";
    if (given.overran())
        broken += "the test kept too few of the frames given to judge them all; ";
    if (const std::string cuts = given.cutsNoFade(); !cuts.empty())
        broken += "the output cut its queue otherwise than by fading out what it had given: " + cuts;
    const std::vector<float> kept = given.kept();
    const std::uint64_t keptFrom = given.keptFrom();
    const std::vector<GivenStream::Fade> fades = given.fadesKept();
    std::string starved;
    for (const GivenPart& part : parts) {
        if (part.from < keptFrom) {
            broken += "the test did not keep the frames given from " + std::to_string(part.from) + "; ";
            continue;
        }
        const GivenVerdict verdict =
            givenOtherThanThePlay(kept, part.play, static_cast<std::size_t>(part.from - keptFrom),
                part.to == std::numeric_limits<std::size_t>::max() ? part.to : part.to - keptFrom, silenceIsAFault,
                part.dry, fades);
        broken += verdict.faults;
        starved += verdict.starved;
    }
    EXPECT_TRUE(starved.empty()) << "the machine starved the play, and the test could not make its case: " << starved;
    EXPECT_TRUE(broken.empty()) << "our side: " << broken;
    const FramesPlay givenPlay(kept);
    for (const auto& [recorded, recorder] : heard) {
        const HeardVerdict verdict = judgeHeard(*recorded, givenPlay, broken.empty());
        EXPECT_TRUE(verdict.faults.empty()) << "the sink: " << verdict.faults;
        if (!verdict.told.empty())
            std::printf("the sink, downstream of the hand-over: %s%s\n", verdict.told.c_str(),
                theServersCounts(account, graph, *recorder).c_str());
    }
    std::fflush(stdout);
}

// The output's account once the server has told the write index of every stream the
// output ended: the test waits for the server's answers, never the output (10 s at the
// most; a stream still not told is then told as such by the account).
inline std::optional<OutputAccount> settledAccount(const AudioGraph& graph)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<OutputAccount> account = graph.outputAccount();
    while (account && account->endingStreams > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        account = graph.outputAccount();
    }
    return account;
}

// The device graph an engine plays on, every frame it hands the server tapped, with a
// fault put before the output where a run names one (RenderFault).
inline std::unique_ptr<AudioGraph> tappedDeviceGraph(
    MainQueue& queue, GivenStream& given, ClockNanosFunction clock = nullptr)
{
    auto graph = std::make_unique<FaultyGraph>(makeDeviceAudioGraph(queue, nullptr, clock));
    OutputTestSeam::setWriteTap(*graph, &GivenStream::tap, &given);
    return graph;
}

} // namespace turnvale::test
