// Parses TURNVALE_FIXTURES_DIR/aaf/generated/large_32x400.aaf (32 tracks x 400
// clips) end to end through AAFNativeParser, and each stage on its own: the
// container and object-model open, the composition walk into the document
// dictionary, and the decode into AAFParsedDocument.
//
// The parse runs on a thread of its own while the caller waits, so times are
// wall times and "parse_cpu_ms" is the whole process's CPU per parse, never
// the calling thread's. A first open (a fresh parser) and a re-open (the
// previous document still cached) are timed apart. "peak_heap_MiB" is the
// most heap in use during one untimed first open above what was in use when
// the run began (so memory kept from one parse for the next counts), counted
// by this program's operator new plus the arena blocks the library maps itself
// (hugePageBytesInUse), beside the file's size; "allocations" counts its
// calls in that parse (steady where times are noisy). Timed parses count
// nothing. Like the application, the program asks for large malloc heaps
// first thing (configureProcessHeap). The whole-process
// pair runs ParseOnce (open, parse, exit: a program that links only the
// reading library) once per parse and `cat FILE` for the same file, and
// reports each child's CPU; the parse's run also times a `cat` beside each
// parse, gives the ratio and the parse's peak resident set.
//
// BM_ParseScaling parses turnovers made here of 32 tracks and 400 or 1000
// clips each (12,800 or 32,000 clips), written once into a temporary folder
// by the test builders, and reports time and heap per clip: flat figures
// across the sizes mean the parse is linear in clips and tracks.
// --parse_scaling_large adds 4000 clips per track (128,000 clips), which takes
// a while to build, so the default run leaves it out. BM_ParseSixteenfold
// times a 16x turnover (32 x 6400 clips) against sixteen parses of the 1x one
// in the same iterations: a linear parse keeps "per_linear" at most "limit".
//
// Another file may be named with --parse_file=PATH before the benchmark flags.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/parse/DictDecoder.h"
#include "Keelson/parse/DocumentDictionaryAssembly.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/HugePageMemory.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WalkerSourcesFixture.h"

extern char** environ;

namespace heapcount {

// On only around the one parse of a benchmark that is measured for memory:
// counting costs every allocation a few atomics, which timed parses must not
// pay. Switched while no parse or release is running.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> current{0};
// In use before the first parse: memory a parse keeps for the next one (a
// recycled arena) still counts towards its peak.
std::int64_t baseline = 0;
std::atomic<std::int64_t> peak{0};
std::atomic<std::int64_t> calls{0};

// The heap and the library's arena blocks, which it maps itself.
std::int64_t inUse() {
    return current.load(std::memory_order_relaxed) + static_cast<std::int64_t>(keelson::hugePageBytesInUse());
}

void notePeak(std::int64_t now) {
    auto seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void add(void* p) {
    calls.fetch_add(1, std::memory_order_relaxed);
    const auto now = current.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                     static_cast<std::int64_t>(malloc_usable_size(p)) +
                     static_cast<std::int64_t>(keelson::hugePageBytesInUse());
    auto seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void remove(void* p) {
    if (p != nullptr) current.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

void* allocate(std::size_t n, std::size_t alignment) {
    void* p = alignment <= alignof(std::max_align_t) ? std::malloc(n == 0 ? 1 : n)
                                                     : std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    if (counting.load(std::memory_order_relaxed)) add(p);
    return p;
}

void release(void* p) noexcept {
    if (counting.load(std::memory_order_relaxed)) remove(p);
    std::free(p);
}

} // namespace heapcount

// Every C++ allocation of the program goes through these, so the peak covers
// the parse thread and the library's containers.
void* operator new(std::size_t n) { return heapcount::allocate(n, 0); }
void* operator new[](std::size_t n) { return heapcount::allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return heapcount::allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return heapcount::allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try { return heapcount::allocate(n, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try { return heapcount::allocate(n, 0); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { heapcount::release(p); }
void operator delete[](void* p) noexcept { heapcount::release(p); }
void operator delete(void* p, std::size_t) noexcept { heapcount::release(p); }
void operator delete[](void* p, std::size_t) noexcept { heapcount::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { heapcount::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heapcount::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heapcount::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heapcount::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heapcount::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heapcount::release(p); }

namespace {

using namespace keelson;

std::string& benchFile() {
    static std::string path =
        (std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "large_32x400.aaf").string();
    return path;
}

double processCPUSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

double fileMiB() { return static_cast<double>(std::filesystem::file_size(benchFile())) / (1024.0 * 1024.0); }

void reportClips(benchmark::State& state, std::int64_t clipsPerParse) {
    state.counters["clips"] = static_cast<double>(clipsPerParse);
    state.counters["clips_per_second"] = benchmark::Counter(
        static_cast<double>(clipsPerParse) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One parse of `path`; none (and the state skipped) when it throws. The
// result is handed out so that the caller frees it outside the timed region:
// freeing the caller's document is not part of a parse.
std::optional<AAFNativeParseResult> parseOnce(benchmark::State& state, AAFNativeParser& parser, std::int64_t& clips,
                                              const std::string& path = benchFile()) {
    try {
        std::optional<AAFNativeParseResult> result(parser.parse(path));
        clips = clipCount(result->document);
        benchmark::DoNotOptimize(result->document.tracks.data());
        return result;
    } catch (const AAFNativeParserError& error) {
        state.SkipWithError(error.description().c_str());
        return std::nullopt;
    }
}

struct HeapFigures {
    std::int64_t peak = 0; // bytes above the run's baseline
    std::int64_t allocations = 0;
};

// One first open, untimed, with every allocation counted: the parse's peak
// heap (its arena blocks included) and how many allocations it makes. The
// result and the parser are freed while counting, so the count stays whole.
std::optional<HeapFigures> countedParse(benchmark::State& state, std::int64_t& clips,
                                        const std::string& path = benchFile()) {
    HeapFigures figures;
    auto parser = std::make_unique<AAFNativeParser>();
    heapcount::peak.store(heapcount::inUse());
    const std::int64_t callsBefore = heapcount::calls.load();
    heapcount::counting.store(true);
    auto result = parseOnce(state, *parser, clips, path);
    const bool parsed = result.has_value();
    heapcount::notePeak(heapcount::inUse());
    figures.peak = heapcount::peak.load() - heapcount::baseline;
    figures.allocations = heapcount::calls.load() - callsBefore;
    result.reset();
    parser.reset();
    heapcount::counting.store(false);
    if (!parsed) return std::nullopt;
    return figures;
}

// A first open: each parse goes into a parser that holds no document. The
// parser, and with it the document, is dropped outside the timed region. One
// untimed parse first, so that no iteration pays for what happens once per
// process (the file into the page cache, first-use data, the malloc arena).
void BM_ParseFresh(benchmark::State& state) {
    if (!requireFile(state)) return;
    std::int64_t clips = 0;
    {
        AAFNativeParser warmUp;
        if (!parseOnce(state, warmUp, clips)) return;
    }
    const auto heap = countedParse(state, clips);
    if (!heap) return;
    double cpu = 0;
    double freeing = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto parser = std::make_unique<AAFNativeParser>();
        const double cpuBefore = processCPUSeconds();
        state.ResumeTiming();
        auto result = parseOnce(state, *parser, clips);
        if (!result) return;
        state.PauseTiming();
        cpu += processCPUSeconds() - cpuBefore;
        result.reset();
        // Dropping the parser frees its document: what a re-open's release
        // costs for the document it replaces.
        const double freeBefore = processCPUSeconds();
        parser.reset();
        freeing += processCPUSeconds() - freeBefore;
        state.ResumeTiming();
    }
    reportClips(state, clips);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["parse_cpu_ms"] = cpu * 1000.0 / iterations;
    state.counters["free_cpu_ms"] = freeing * 1000.0 / iterations;
    state.counters["peak_heap_MiB"] = static_cast<double>(heap->peak) / (1024.0 * 1024.0);
    state.counters["allocations"] = static_cast<double>(heap->allocations);
    state.counters["file_MiB"] = fileMiB();
    state.counters["heap_per_file"] = static_cast<double>(heap->peak) / (1024.0 * 1024.0) / fileMiB();
}

// CPU seconds of this process's threads named `name`, from the scheduler's
// per-thread accounting; 0 where the kernel keeps none.
double namedThreadsCPUSeconds(std::string_view name) {
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        if (!std::getline(comm, taskName) || taskName != name) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long nanoseconds = 0;
        if (schedstat >> nanoseconds) total += static_cast<double>(nanoseconds) / 1e9;
    }
    return total;
}

// A re-open: the same file parsed again while the previous document is
// cached. Each re-open starts once the release of the document the last one
// replaced has ended, as when a user opens a file again: back to back, that
// release would run on the same core as the next parse and slow it down.
void BM_ParseReopen(benchmark::State& state) {
    if (!requireFile(state)) return;
    AAFNativeParser parser;
    std::int64_t clips = 0;
    if (!parseOnce(state, parser, clips)) return;
    parser.waitForReleases();
    constexpr std::string_view releaser = "keelson-release";
    const double releaseBefore = namedThreadsCPUSeconds(releaser);
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = processCPUSeconds();
        auto result = parseOnce(state, parser, clips);
        if (!result) return;
        state.PauseTiming();
        cpu += processCPUSeconds() - cpuBefore;
        result.reset();
        parser.waitForReleases();
        state.ResumeTiming();
    }
    reportClips(state, clips);
    const double iterations = static_cast<double>(state.iterations());
    // The replaced document's release, on the parser's own thread, off the
    // caller's path; the fresh parse's document costs the same to free when
    // it is dropped.
    const double release = (namedThreadsCPUSeconds(releaser) - releaseBefore) * 1000.0 / iterations;
    state.counters["parse_cpu_ms"] = cpu * 1000.0 / iterations;
    state.counters["release_cpu_ms"] = release;
    state.counters["with_release_cpu_ms"] = cpu * 1000.0 / iterations + release;
}

void BM_StageOpen(benchmark::State& state) {
    if (!requireFile(state)) return;
    for (auto _ : state) {
        DiagnosticsSink sink;
        auto document = AAFDocument::open(benchFile(), sink);
        benchmark::DoNotOptimize(document.get());
    }
}

void BM_StageWalk(benchmark::State& state) {
    if (!requireFile(state)) return;
    for (auto _ : state) {
        state.PauseTiming();
        DiagnosticsSink sink;
        auto document = AAFDocument::open(benchFile(), sink);
        state.ResumeTiming();
        auto dictionary = std::make_unique<DocumentDictionary>(buildDocumentDictionary(*document));
        benchmark::DoNotOptimize(dictionary->root().size());
        state.PauseTiming();
        dictionary.reset();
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

struct ChildUsage {
    double cpuSeconds = -1; // negative when the child could not run or failed
    std::string output;     // what it wrote to stdout, when captured
};

// Runs argv to its end with stdout into a pipe when `capture`, else on
// /dev/null (where cat's copy costs it least).
ChildUsage childUsage(const std::vector<std::string>& args, bool capture = false) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2] = {-1, -1};
    if (capture && pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildUsage result;
    if (capture) {
        close(out[1]);
        char buffer[4096];
        for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
            if (result.output.size() < 4096) result.output.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
    }
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

// The peak resident set a ParseOnce child reports of itself. The child's
// own rusage cannot give it: a spawned child's maximum starts from the
// parent's resident set, which here is this whole benchmark.
double reportedPeakMiB(const std::string& output) {
    const auto at = output.find("VmHWM:");
    return at == std::string::npos ? 0.0 : std::strtod(output.c_str() + at + 6, nullptr) / 1024.0;
}

void wholeProcess(benchmark::State& state, const std::vector<std::string>& args) {
    if (!requireFile(state)) return;
    double cpu = 0;
    for (auto _ : state) {
        const ChildUsage one = childUsage(args);
        if (one.cpuSeconds < 0) {
            state.SkipWithError("child process failed");
            return;
        }
        cpu += one.cpuSeconds;
    }
    state.counters["child_cpu_ms"] = cpu * 1000.0 / static_cast<double>(state.iterations());
}

// Each iteration runs a parse and a `cat` of the same file back to back, so
// that the ratio holds under whatever else the machine is doing.
void BM_WholeProcessParse(benchmark::State& state) {
    if (!requireFile(state)) return;
    const std::vector<std::string> parse{TURNVALE_PARSE_ONCE, benchFile()};
    const std::vector<std::string> cat{"cat", benchFile()};
    double parseCPU = 0;
    double catCPU = 0;
    double maxRSS = 0;
    for (auto _ : state) {
        const ChildUsage parsed = childUsage(parse, true);
        const ChildUsage catted = childUsage(cat);
        if (parsed.cpuSeconds < 0 || catted.cpuSeconds < 0) {
            state.SkipWithError("child process failed");
            return;
        }
        parseCPU += parsed.cpuSeconds;
        catCPU += catted.cpuSeconds;
        maxRSS = std::max(maxRSS, reportedPeakMiB(parsed.output));
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["child_cpu_ms"] = parseCPU * 1000.0 / iterations;
    state.counters["cat_cpu_ms"] = catCPU * 1000.0 / iterations;
    state.counters["cpu_per_cat"] = catCPU > 0 ? parseCPU / catCPU : 0.0;
    state.counters["child_max_rss_MiB"] = maxRSS;
}

void BM_WholeProcessCat(benchmark::State& state) { wholeProcess(state, {"cat", benchFile()}); }

// A composition of `tracks` sound tracks of `clipsPerTrack` clips each; clips
// name one of 64 master mobs, each playing its own source mob.
std::vector<std::uint8_t> generatedTurnover(int tracks, int clipsPerTrack) {
    using namespace keelson::walkertest;
    using K = AAFClassKind;
    namespace mp = testsupport::modelprop;
    constexpr int masters = 64;
    SourcesFile f(4096);
    for (int m = 0; m < masters; ++m) {
        const MobID masterID = testsupport::testMobID(static_cast<std::uint8_t>(m + 1), 0x11);
        const MobID sourceID = testsupport::testMobID(static_cast<std::uint8_t>(m + 1), 0x22);
        Obj master = obj(K::masterMob, {mp::string(0x4402, "clip " + std::to_string(m))});
        master.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 1000, sourceID, 1))});
        f.addMob(K::masterMob, masterID, master);
        Obj source = obj(K::sourceMob, {});
        source.list(0x4403, {timelineSlot(1, sourceClip(f.sound(), 1000, std::nullopt, 0), 48000)});
        f.addMob(K::sourceMob, sourceID, source);
    }
    std::vector<Obj> slots;
    for (int t = 0; t < tracks; ++t) {
        std::vector<Obj> clips;
        clips.reserve(static_cast<std::size_t>(clipsPerTrack));
        for (int c = 0; c < clipsPerTrack; ++c) {
            const int m = (t * clipsPerTrack + c) % masters;
            clips.push_back(
                sourceClip(f.sound(), 20, testsupport::testMobID(static_cast<std::uint8_t>(m + 1), 0x11), 1, c % 7));
        }
        slots.push_back(timelineSlot(static_cast<std::uint32_t>(t + 1), sequence(f.sound(), std::move(clips))));
    }
    f.addMob(K::compositionMob, testsupport::testMobID(0xF0, 0x33), obj(K::compositionMob).list(0x4403, std::move(slots)));
    return f.file.build();
}

// The generated file of that many clips per track, made on first use.
const std::string& generatedFile(int clipsPerTrack) {
    static std::map<int, std::string> made;
    // Removed at exit: the 16x file alone is 80 MB.
    static const testsupport::ScratchFolder folder("turnvale-parse-bench");
    auto found = made.find(clipsPerTrack);
    if (found != made.end()) return found->second;
    const auto bytes = generatedTurnover(32, clipsPerTrack);
    const std::string path = (folder / ("generated_32x" + std::to_string(clipsPerTrack) + ".aaf")).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return made.emplace(clipsPerTrack, path).first->second;
}

// Per-clip time and heap of first opens of generated turnovers, after one
// untimed parse of the same file (as BM_ParseFresh).
void BM_ParseScaling(benchmark::State& state) {
    const std::string& path = generatedFile(static_cast<int>(state.range(0)));
    std::int64_t clips = 0;
    double cpu = 0;
    {
        AAFNativeParser warmUp;
        if (!parseOnce(state, warmUp, clips, path)) return;
    }
    const auto heap = countedParse(state, clips, path);
    if (!heap) return;
    for (auto _ : state) {
        state.PauseTiming();
        auto parser = std::make_unique<AAFNativeParser>();
        const double cpuBefore = processCPUSeconds();
        state.ResumeTiming();
        auto result = parseOnce(state, *parser, clips, path);
        if (!result) return;
        state.PauseTiming();
        cpu += processCPUSeconds() - cpuBefore;
        result.reset();
        parser.reset();
        state.ResumeTiming();
    }
    reportClips(state, clips);
    const double iterations = static_cast<double>(state.iterations());
    const double perClip = clips > 0 ? 1.0 / static_cast<double>(clips) : 0.0;
    state.counters["us_per_clip"] = cpu * 1e6 / iterations * perClip;
    state.counters["heap_KiB_per_clip"] = static_cast<double>(heap->peak) / 1024.0 * perClip;
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}

// A 16x turnover (32 x 6400 clips, 204,800) beside the 1x one (32 x 400).
// Each iteration parses the 1x file sixteen times and the 16x file once, each
// into a fresh parser, back to back so that both see the same machine.
// "per_linear" is the median over iterations of the 16x parse's CPU time (the
// whole process's: the parse thread's while the caller waits, and the
// releasing thread's free of the parse's spent dictionary) over the sixteen
// 1x parses', to be at most "limit" (linear, +10%);
// "per_linear_wall" is the same of wall times, which a busy machine stretches
// unevenly. "faults_16x" is the minor page faults of one 16x parse.
void BM_ParseSixteenfold(benchmark::State& state)
{
    const std::string& small = generatedFile(400);
    const std::string& large = generatedFile(6400);
    std::int64_t smallClips = 0;
    std::int64_t largeClips = 0;
    {
        AAFNativeParser warmUp;
        if (!parseOnce(state, warmUp, largeClips, large))
            return;
    }
    const auto minorFaults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_minflt);
    };
    struct Times {
        double cpu = 0;
        double wall = 0;
    };
    // One fresh parse; false when it failed. The parse hands its spent
    // dictionary to the parser's releasing thread: the window waits for that
    // free, so each parse counts its own and none spills into the next
    // timing (it did, by chance, and moved the ratio by a third).
    const auto timedParse = [&](const std::string& path, std::int64_t& clips, Times& times) {
        auto parser = std::make_unique<AAFNativeParser>();
        const double cpuBefore = processCPUSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto result = parseOnce(state, *parser, clips, path);
        parser->waitForReleases();
        times.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        times.cpu += processCPUSeconds() - cpuBefore;
        const bool parsed = result.has_value();
        result.reset();
        parser.reset();
        return parsed;
    };
    std::vector<double> cpuRatios, wallRatios;
    Times smallTotal, largeTotal;
    double faults = 0;
    for (auto _ : state) {
        Times sixteen, whole;
        for (int i = 0; i < 16; ++i) {
            if (!timedParse(small, smallClips, sixteen))
                return;
        }
        const double faultsBefore = minorFaults();
        if (!timedParse(large, largeClips, whole))
            return;
        faults += minorFaults() - faultsBefore;
        smallTotal.cpu += sixteen.cpu / 16.0;
        smallTotal.wall += sixteen.wall / 16.0;
        largeTotal.cpu += whole.cpu;
        largeTotal.wall += whole.wall;
        cpuRatios.push_back(whole.cpu / sixteen.cpu);
        wallRatios.push_back(whole.wall / sixteen.wall);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const double iterations = static_cast<double>(state.iterations());
    state.counters["clips_1x"] = static_cast<double>(smallClips);
    state.counters["clips_16x"] = static_cast<double>(largeClips);
    state.counters["cpu_ms_1x"] = smallTotal.cpu * 1000.0 / iterations;
    state.counters["cpu_ms_16x"] = largeTotal.cpu * 1000.0 / iterations;
    state.counters["ms_1x"] = smallTotal.wall * 1000.0 / iterations;
    state.counters["ms_16x"] = largeTotal.wall * 1000.0 / iterations;
    state.counters["faults_16x"] = faults / iterations;
    state.counters["per_linear"] = median(cpuRatios);
    state.counters["per_linear_wall"] = median(wallRatios);
    state.counters["limit"] = 1.10;
}

BENCHMARK(BM_ParseFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseReopen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeProcessParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeProcessCat)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    keelson::configureProcessHeap(); // as the application does
    // Our own flags first, so Google Benchmark does not reject them.
    int kept = 1;
    bool largeScaling = false;
    for (int i = 1; i < argc; ++i) {
        constexpr const char* fileFlag = "--parse_file=";
        if (std::strcmp(argv[i], "--parse_scaling_large") == 0) {
            largeScaling = true;
        } else if (std::strncmp(argv[i], fileFlag, std::strlen(fileFlag)) == 0) {
            benchFile() = argv[i] + std::strlen(fileFlag);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    auto* scaling = benchmark::RegisterBenchmark("BM_ParseScaling", BM_ParseScaling);
    scaling->Arg(400)->Arg(1000);
    if (largeScaling) scaling->Arg(4000);
    scaling->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ParseSixteenfold", BM_ParseSixteenfold)
        ->Iterations(7)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    heapcount::baseline = heapcount::inUse();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
