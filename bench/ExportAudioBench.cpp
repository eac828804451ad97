// Broadcast WAVE export of a staged file through the whole clip audio exporter
// (scratch file, write, proof, publish), each beside its limit in the same run
// (bench/SameRunRatio.h):
// - no conversion, beside a plain read()/write() copy of the staged file:
//   "of_copy" at least 0.9;
// - to 44.1 kHz from 48 kHz, beside sox's very-high-quality resampler on the
//   same file ("sox FILE -b 24 OUT rate -v 44100"): "of_sox" at least 1, with
//   the distortion and noise of a 1 kHz tone through each ("thdn_dB",
//   "sox_thdn_dB", written as float so that only the resampler counts), ours
//   to be no worse.
// The staged file is a 24-bit stereo WAV of TURNVALE_EXPORT_BENCH_MIB
// mebibytes (default 1024) in a scratch folder under the temporary folder,
// flushed to disk before timing. BM_BWFWriter* time the writer and the
// converter alone, without the exporter around them.
#include <benchmark/benchmark.h>

#include "Turnvale/export/BWFWriter.h"
#include "Turnvale/export/ClipAudioExporter.h"
#include "Turnvale/export/ExportRateConverter.h"
#include "Turnvale/platform/AudioFile.h"
#include "bench/SameRunRatio.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ToneFit.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace turnvale;
namespace fs = std::filesystem;

constexpr int kChannels = 2;
constexpr std::size_t kChunkFrames = 65536;
constexpr std::int64_t kToneFrames = 10 * 48000;

std::size_t stagedBytes()
{
    const char* text = std::getenv("TURNVALE_EXPORT_BENCH_MIB");
    const std::size_t mib = text != nullptr ? std::strtoull(text, nullptr, 10) : 1024;
    return (mib == 0 ? 1024 : mib) << 20;
}

void flushToDisk(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct Scratch {
    Scratch()
    {
        staged = folder / "staged.wav";
        const std::size_t frames = stagedBytes() / (3 * kChannels);
        auto writer = BWFWriter::open(staged, BWFSampleFormat::int24, kChannels, 48000, {}, false);
        std::vector<float> chunk(kChunkFrames * kChannels);
        std::uint32_t x = 12345;
        for (std::size_t done = 0; done < frames; done += kChunkFrames) {
            const std::size_t n = std::min(kChunkFrames, frames - done);
            for (std::size_t i = 0; i < n * kChannels; ++i) {
                x = x * 1664525u + 1013904223u;
                chunk[i] = static_cast<float>(static_cast<std::int32_t>(x >> 8) - (1 << 23)) / 8388608.0f * 0.5f;
            }
            writer->write(chunk.data(), n * kChannels);
        }
        writer->finalize();
        flushToDisk(staged);

        // A 1 kHz tone, the same in both channels, as float.
        tone = folder / "tone.wav";
        const auto mono = testsupport::makeTone(1000, 48000, static_cast<std::size_t>(kToneFrames));
        std::vector<float> stereo(mono.size() * kChannels);
        for (std::size_t i = 0; i < mono.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
        auto toneWriter = BWFWriter::open(tone, BWFSampleFormat::float32, kChannels, 48000, {}, false);
        toneWriter->write(stereo.data(), stereo.size());
        toneWriter->finalize();
    }

    testsupport::ScratchFolder folder{"turnvale-export-bench"};
    fs::path staged;
    fs::path tone;
};

Scratch& scratch()
{
    static Scratch instance;
    return instance;
}

void removeIfThere(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The whole clip audio exporter: one plan over `source`, written under a
// scratch name, proved, published and proved again into out/<name>.
fs::path exportThroughExporter(
    const fs::path& source, std::int64_t outputRate, BWFSampleFormat format, const std::string& name)
{
    const auto home = scratch().folder.path();
    const auto out = home / "out";
    fs::create_directories(out);
    ExportDestinationPolicy policy;
    policy.homeDirectory = home;
    policy.volumeFacts = [](const fs::path&) {
        return std::optional<ExportVolumeFacts>(ExportVolumeFacts{"uuid:bench", false, true, true, true, false});
    };
    const auto location = policy.evaluate(out, ApprovedLocation::DirectoryRole::destination);
    auto staged = AudioFile::openForReading(source);
    ClipExportPlan plan;
    plan.clipName = "Bench";
    plan.fileName = name;
    plan.channels = {{0, source, 1, 0}, {0, source, 2, 1}};
    plan.sampleRateHz = 48000;
    plan.bitsPerSample = staged->isFloatEncoding() ? 32 : 24;
    plan.outputSampleRateHz = outputRate;
    plan.outputFormat = format;
    plan.endFrame = static_cast<std::int64_t>(staged->length());
    const auto authorization = authorizeAudioOutputs(location, {plan.fileName}, {}, policy, ProtectedSourceSet());
    const auto report = ClipAudioExporter::run({plan}, {}, authorization, {});
    if (report.written.size() != 1)
        throw std::runtime_error("export failed: " + (report.failures.empty() ? "" : report.failures[0].message));
    return out / plan.fileName;
}

// What cp does: read() and write() of the same bytes.
void plainCopy(const fs::path& from, const fs::path& to)
{
    std::vector<char> buffer(1 << 20);
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ssize_t n = 0;
    while ((n = ::read(in, buffer.data(), buffer.size())) > 0)
        if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n)
            throw std::runtime_error("copy write failed");
    ::close(in);
    ::close(out);
}

// Runs a program to its end; false when it cannot be run or fails.
bool runProgram(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool sox(const fs::path& in, const fs::path& out, bool asFloat)
{
    std::vector<std::string> args = {"sox", in.string()};
    if (asFloat)
        args.insert(args.end(), {"-e", "floating-point", "-b", "32"});
    else
        args.insert(args.end(), {"-b", "24"});
    args.insert(args.end(), {out.string(), "rate", "-v", "44100"});
    return runProgram(args);
}

double toneDistortionAndNoise(const fs::path& converted)
{
    const auto file = AudioFile::openForReading(converted);
    std::vector<float> samples(file->length() * file->channelCount());
    file->readFrames(samples, file->length());
    return testsupport::fitTone(samples, 1000, 44100, file->channelCount(), 0).distortionAndNoiseDecibels();
}

void BM_ExportNoConversionBesideCopy(benchmark::State& state)
{
    const auto& s = scratch();
    const auto exported = s.folder / "out" / "Bench.wav";
    const auto copy = s.folder / "copy.wav";
    benchratio::compareInSameRun(state,
        {[&] { exportThroughExporter(s.staged, 48000, BWFSampleFormat::int24, "Bench.wav"); },
            [&] { removeIfThere(exported); }},
        {[&] { plainCopy(s.staged, copy); }, [&] { removeIfThere(copy); }}, "of_copy", 0.9);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * 2 * static_cast<std::int64_t>(fs::file_size(s.staged)));
}

void BM_ExportTo44k1BesideSox(benchmark::State& state)
{
    const auto& s = scratch();
    const auto soxOut = s.folder / "sox.wav";
    if (!sox(s.tone, soxOut, true)) {
        state.SkipWithError("sox is not available");
        return;
    }
    state.counters["sox_thdn_dB"] = toneDistortionAndNoise(soxOut);
    removeIfThere(soxOut);
    const auto ours = exportThroughExporter(s.tone, 44100, BWFSampleFormat::float32, "Tone.wav");
    const double thdn = toneDistortionAndNoise(ours);
    removeIfThere(ours);

    const auto exported = s.folder / "out" / "Bench.wav";
    benchratio::compareInSameRun(state,
        {[&] { exportThroughExporter(s.staged, 44100, BWFSampleFormat::int24, "Bench.wav"); },
            [&] { removeIfThere(exported); }},
        {[&] {
             if (!sox(s.staged, soxOut, false))
                 throw std::runtime_error("sox failed");
         },
            [&] { removeIfThere(soxOut); }},
        "of_sox", 1.0);
    state.counters["thdn_dB"] = thdn;
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * 2 * static_cast<std::int64_t>(fs::file_size(s.staged)));
}

// The writer alone, from float samples, and the converter in front of it.
void writeThroughWriter(const fs::path& out, std::int64_t outputRate)
{
    auto source = AudioFile::openForReading(scratch().staged);
    auto writer = BWFWriter::open(out, BWFSampleFormat::int24, kChannels, outputRate, {}, false);
    std::vector<float> chunk(kChunkFrames * kChannels);
    if (outputRate == 48000) {
        while (const auto n = source->readFrames(chunk, kChunkFrames)) writer->write(chunk.data(), n * kChannels);
    } else {
        auto converter = ExportRateConverter::create(48000, outputRate, kChannels, [&](std::vector<float>& in) {
            in.resize(kChunkFrames * kChannels);
            return static_cast<std::size_t>(source->readFrames(in, kChunkFrames));
        });
        while (const auto n = converter->read(chunk.data(), kChunkFrames)) writer->write(chunk.data(), n * kChannels);
    }
    writer->finalize();
    fs::remove(out);
}

void BM_BWFWriterFromFloat(benchmark::State& state)
{
    for (auto _ : state) writeThroughWriter(scratch().folder / "out.wav", state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(scratch().staged)));
}

BENCHMARK(BM_ExportNoConversionBesideCopy)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportTo44k1BesideSox)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BWFWriterFromFloat)
    ->ArgName("rate")
    ->Arg(48000)
    ->Arg(44100)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
