// Parses TURNVALE_FIXTURES_DIR/aaf/generated/large_32x400.aaf (32 tracks x 400
// clips) end to end through AAFNativeParser, and each stage on its own: the
// container and object-model open, the composition walk into the document
// dictionary, and the decode into AAFParsedDocument. Reports milliseconds per
// parse (the time column), clips per second and the process's peak resident
// memory (ru_maxrss) after the run. Another file may be named with
// --parse_file=PATH before the benchmark flags.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/parse/DictDecoder.h"
#include "Keelson/parse/DocumentDictionaryAssembly.h"
#include "Keelson/storage/DiagnosticsSink.h"

namespace {

using namespace keelson;

std::string& benchFile() {
    static std::string path =
        (std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "large_32x400.aaf").string();
    return path;
}

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB on Linux
}

std::int64_t clipCount(const AAFParsedDocument& document) {
    std::int64_t clips = 0;
    for (const auto& track : document.tracks) clips += static_cast<std::int64_t>(track.clips.size());
    return clips;
}

bool requireFile(benchmark::State& state) {
    if (std::filesystem::exists(benchFile())) return true;
    state.SkipWithError(("fixture not available: " + benchFile()).c_str());
    return false;
}

void reportClips(benchmark::State& state, std::int64_t clipsPerParse) {
    state.counters["clips"] = static_cast<double>(clipsPerParse);
    state.counters["clips_per_second"] = benchmark::Counter(
        static_cast<double>(clipsPerParse) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

// What the application pays: the parse task, registration and the log line.
void BM_ParseEndToEnd(benchmark::State& state) {
    if (!requireFile(state)) return;
    AAFNativeParser parser;
    std::int64_t clips = 0;
    for (auto _ : state) {
        try {
            const AAFNativeParseResult result = parser.parse(benchFile());
            clips = clipCount(result.document);
            benchmark::DoNotOptimize(result.document.tracks.data());
        } catch (const AAFNativeParserError& error) {
            state.SkipWithError(error.description().c_str());
            return;
        }
    }
    reportClips(state, clips);
}

void BM_StageOpen(benchmark::State& state) {
    if (!requireFile(state)) return;
    for (auto _ : state) {
        DiagnosticsSink sink;
        auto document = AAFDocument::open(benchFile(), sink);
        benchmark::DoNotOptimize(document.get());
    }
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

void BM_StageWalk(benchmark::State& state) {
    if (!requireFile(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        DiagnosticsSink sink;
        auto document = AAFDocument::open(benchFile(), sink);
        state.ResumeTiming();
        DocumentDictionary dictionary = buildDocumentDictionary(*document);
        benchmark::DoNotOptimize(dictionary.size());
        state.PauseTiming();
        dictionary = nullptr;
        document.reset();
        state.ResumeTiming();
    }
}

void BM_StageDecode(benchmark::State& state) {
    if (!requireFile(state)) return;
    DiagnosticsSink sink;
    auto document = AAFDocument::open(benchFile(), sink);
    const DocumentDictionary dictionary = buildDocumentDictionary(*document);
    std::int64_t clips = 0;
    for (auto _ : state) {
        const AAFParsedDocument parsed = DictDecoder(dictionary).decode<AAFParsedDocument>();
        clips = clipCount(parsed);
        benchmark::DoNotOptimize(parsed.tracks.data());
    }
    reportClips(state, clips);
}

// The parse runs on its own thread: wall time is what the caller waits.
BENCHMARK(BM_ParseEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageDecode)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Our own flag first, so Google Benchmark does not reject it.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        constexpr const char* flag = "--parse_file=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            benchFile() = argv[i] + std::strlen(flag);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
