#pragma once

// Turnovers of any number of tracks for the whole-process benches, written with
// the test builders: `tracks` sound tracks of back-to-back clips (two seconds
// unless asked otherwise) over linked mono 16-bit 48 kHz WAVE sources (a tone
// each) that sit beside the file, where the application looks for moved media.

#include "bench/BenchProcesses.h"
#include "tests/support/WalkerSourcesFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchturnover {

inline void appendLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A RIFF/WAVE header for mono 16-bit 48 kHz with `frames` frames of data.
inline std::vector<std::uint8_t> waveHeader(std::uint32_t frames)
{
    std::vector<std::uint8_t> b;
    for (char c : std::string("RIFF")) b.push_back(static_cast<std::uint8_t>(c));
    appendLE(b, 36 + frames * 2, 4);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<std::uint8_t>(c));
    appendLE(b, 16, 4);
    appendLE(b, 1, 2);
    appendLE(b, 1, 2);
    appendLE(b, 48000, 4);
    appendLE(b, 96000, 4);
    appendLE(b, 2, 2);
    appendLE(b, 16, 2);
    for (char c : std::string("data")) b.push_back(static_cast<std::uint8_t>(c));
    appendLE(b, frames * 2, 4);
    return b;
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Writes `name`.aaf and its sources (`sources` of them, at most 255, each
// `sourceSeconds` long) into `folder`, its clips `clipEditUnits` long (at
// 25 fps); returns the AAF's path.
inline std::filesystem::path writeGeneratedTurnover(const std::filesystem::path& folder, const std::string& name,
    int tracks, int clipsPerTrack = 60, int sources = 16, std::uint32_t sourceSeconds = 20,
    std::int64_t clipEditUnits = 50)
{
    using namespace keelson::walkertest;
    using K = keelson::AAFClassKind;
    namespace mp = testsupport::modelprop;
    const std::uint32_t sourceFrames = 48000 * sourceSeconds;
    // Up to eight placements in the source, each clip wholly inside it.
    const std::int64_t placements = std::clamp<std::int64_t>(sourceSeconds * 25 / clipEditUnits, 1, 8);
    std::filesystem::create_directories(folder);
    SourcesFile f(4096);
    for (int m = 0; m < sources; ++m) {
        const std::string file = "tone_" + std::to_string(m) + ".wav";
        const keelson::MobID masterID = testsupport::testMobID(static_cast<std::uint8_t>(m + 1), 0x11);
        const keelson::MobID sourceID = testsupport::testMobID(static_cast<std::uint8_t>(m + 1), 0x22);
        Obj master = obj(K::masterMob, {mp::string(0x4402, "tone " + std::to_string(m))});
        master.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), sourceFrames / 1920, sourceID, 1))});
        f.addMob(K::masterMob, masterID, master);
        Obj descriptor = obj(K::waveDescriptor,
            {mp::data(0x3801, waveHeader(0)), mp::rational(0x3001, 48000, 1), mp::i64(0x3002, sourceFrames)});
        // The locator names a folder that does not exist here: the media is found beside the file.
        descriptor.list(0x2F01, {obj(K::networkLocator, {mp::string(0x4001, "file:///Volumes/Media/" + file)})});
        Obj source = obj(K::sourceMob, {mp::string(0x4402, file)});
        source.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), sourceFrames, std::nullopt, 0), 48000)});
        source.ref(0x4701, descriptor);
        f.addMob(K::sourceMob, sourceID, source);

        std::vector<std::uint8_t> wave = waveHeader(sourceFrames);
        wave.reserve(wave.size() + 2 * std::size_t{sourceFrames});
        const double hz = 110.0 * (1 + m);
        for (std::uint32_t i = 0; i < sourceFrames; ++i) {
            const auto sample =
                static_cast<std::int16_t>(std::lround(6000 * std::sin(2 * std::numbers::pi * hz * i / 48000.0)));
            appendLE(wave, static_cast<std::uint16_t>(sample), 2);
        }
        writeBytes(folder / file, wave);
    }
    std::vector<Obj> slots;
    for (int t = 0; t < tracks; ++t) {
        std::vector<Obj> clips;
        clips.reserve(static_cast<std::size_t>(clipsPerTrack));
        for (int c = 0; c < clipsPerTrack; ++c) {
            const int m = (t + c) % sources;
            const std::int64_t start = (c % placements) * clipEditUnits;
            clips.push_back(sourceClip(
                f.sound(), clipEditUnits, testsupport::testMobID(static_cast<std::uint8_t>(m + 1), 0x11), 1, start));
        }
        Obj slot = timelineSlot(static_cast<std::uint32_t>(t + 1), sequence(f.sound(), std::move(clips)));
        slot.with(mp::string(0x4802, "A" + std::to_string(t + 1)));
        slots.push_back(std::move(slot));
    }
    f.addMob(K::compositionMob, testsupport::testMobID(0xF0, 0x33),
        obj(K::compositionMob, {mp::string(0x4402, name)}).list(0x4403, std::move(slots)));
    const std::filesystem::path path = folder / (name + ".aaf");
    writeBytes(path, f.file.build());
    return path;
}

// The turnover of `tracks` tracks in its own folder below `folder`, written the
// first time it is asked for.
inline std::filesystem::path generatedTurnoverIn(const std::filesystem::path& folder, int tracks)
{
    const std::filesystem::path own = folder / ("tracks" + std::to_string(tracks));
    const std::filesystem::path path = own / ("generated_" + std::to_string(tracks) + "_tracks.aaf");
    if (!std::filesystem::exists(path))
        writeGeneratedTurnover(own, path.stem().string(), tracks);
    return path;
}

// Registers `name`/large_32x400 and `name`/tracks:16, 64 and 256 (generated in
// the run's scratch folder when first asked for), three timed iterations each.
inline void registerOverTurnovers(const std::string& name,
    const std::function<void(benchmark::State&, const std::function<std::filesystem::path()>&)>& bench)
{
    const std::function<std::filesystem::path()> large = [] {
        return std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "large_32x400.aaf";
    };
    benchmark::RegisterBenchmark((name + "/large_32x400").c_str(), [=](benchmark::State& state) { bench(state, large); })
        ->Iterations(3)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    for (const int tracks : {16, 64, 256})
        benchmark::RegisterBenchmark((name + "/tracks:" + std::to_string(tracks)).c_str(),
            [=](benchmark::State& state) {
                bench(state, [=] { return generatedTurnoverIn(benchprocess::runScratchFolder(), tracks); });
            })
            ->Iterations(3)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
}

} // namespace benchturnover
