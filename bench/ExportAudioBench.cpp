// Export throughput of the staged-file -> Broadcast WAVE path, in bytes of
// staged audio per second, beside a plain read()/write() copy of the staged
// file as the limit to compare with. The staged file is a 24-bit stereo WAV of
// TURNVALE_EXPORT_BENCH_MIB mebibytes (default 1024) in a scratch folder
// under the temporary folder.
#include <benchmark/benchmark.h>

#include "Turnvale/export/BWFWriter.h"
#include "Turnvale/export/ClipAudioExporter.h"
#include "Turnvale/export/ExportRateConverter.h"
#include "Turnvale/platform/AudioFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace turnvale;
namespace fs = std::filesystem;

constexpr int kChannels = 2;
constexpr std::size_t kChunkFrames = 65536;

std::size_t stagedBytes()
{
    const char* text = std::getenv("TURNVALE_EXPORT_BENCH_MIB");
    const std::size_t mib = text != nullptr ? std::strtoull(text, nullptr, 10) : 1024;
    return (mib == 0 ? 1024 : mib) << 20;
}

struct Scratch {
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "turnvale-export-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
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
    }
    ~Scratch() { fs::remove_all(folder); }

    fs::path folder;
    fs::path staged;
};

Scratch& scratch()
{
    static Scratch instance;
    return instance;
}

void exportOnce(const fs::path& out, std::int64_t outputRate)
{
    auto source = AudioFile::openForReading(scratch().staged);
    auto writer = BWFWriter::open(out, BWFSampleFormat::int24, kChannels, outputRate, {}, false);
    std::vector<float> chunk(kChunkFrames * kChannels);
    if (outputRate == 48000) {
        while (const auto n = source->readFrames(chunk, kChunkFrames))
            writer->write(chunk.data(), n * kChannels);
    } else {
        auto converter = ExportRateConverter::create(48000, outputRate, kChannels, [&](std::vector<float>& in) {
            in.resize(kChunkFrames * kChannels);
            return static_cast<std::size_t>(source->readFrames(in, kChunkFrames));
        });
        while (const auto n = converter->read(chunk.data(), kChunkFrames))
            writer->write(chunk.data(), n * kChannels);
    }
    writer->finalize();
    fs::remove(out);
}

void BM_BWFExportNoConversion(benchmark::State& state)
{
    for (auto _ : state)
        exportOnce(scratch().folder / "out.wav", 48000);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(scratch().staged)));
}

void BM_BWFExportTo44k1(benchmark::State& state)
{
    for (auto _ : state)
        exportOnce(scratch().folder / "out.wav", 44100);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(scratch().staged)));
}

// The whole clip audio exporter: one plan over the staged file, written under
// a scratch name, proved, published and proved again.
void exportThroughExporter(std::int64_t outputRate)
{
    const auto home = scratch().folder;
    const auto out = home / "out";
    fs::create_directories(out);
    ExportDestinationPolicy policy;
    policy.homeDirectory = home;
    policy.volumeFacts = [](const fs::path&) {
        return std::optional<ExportVolumeFacts>(ExportVolumeFacts{"uuid:bench", false, true, true, true, false});
    };
    const auto location = policy.evaluate(out, ApprovedLocation::DirectoryRole::destination);
    auto staged = AudioFile::openForReading(scratch().staged);
    ClipExportPlan plan;
    plan.clipName = "Bench";
    plan.fileName = "Bench.wav";
    plan.channels = {{0, scratch().staged, 1, 0}, {0, scratch().staged, 2, 1}};
    plan.sampleRateHz = 48000;
    plan.bitsPerSample = 24;
    plan.outputSampleRateHz = outputRate;
    plan.outputFormat = BWFSampleFormat::int24;
    plan.endFrame = static_cast<std::int64_t>(staged->length());
    const auto authorization = authorizeAudioOutputs(location, {plan.fileName}, {}, policy, ProtectedSourceSet());
    const auto report = ClipAudioExporter::run({plan}, {}, authorization, {});
    if (report.written.size() != 1)
        throw std::runtime_error("export failed: " + (report.failures.empty() ? "" : report.failures[0].message));
    fs::remove(out / plan.fileName);
}

void BM_ClipExporterNoConversion(benchmark::State& state)
{
    for (auto _ : state)
        exportThroughExporter(48000);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(scratch().staged)));
}

void BM_ClipExporterTo44k1(benchmark::State& state)
{
    for (auto _ : state)
        exportThroughExporter(44100);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(scratch().staged)));
}

// What cp does: read() and write() of the same bytes.
void BM_PlainCopy(benchmark::State& state)
{
    std::vector<char> buffer(1 << 20);
    const auto out = scratch().folder / "copy.wav";
    for (auto _ : state) {
        const int in = ::open(scratch().staged.c_str(), O_RDONLY);
        const int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t n = 0;
        while ((n = ::read(in, buffer.data(), buffer.size())) > 0)
            if (::write(to, buffer.data(), static_cast<std::size_t>(n)) != n)
                throw std::runtime_error("copy write failed");
        ::close(in);
        ::close(to);
        fs::remove(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(scratch().staged)));
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BWFExportNoConversion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BWFExportTo44k1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClipExporterNoConversion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClipExporterTo44k1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
