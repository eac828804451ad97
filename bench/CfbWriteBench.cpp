// Writer throughput: one 1 GiB stream and 100,000 small streams, each measured
// through close (fsync included), beside a plain write of the same bytes in the
// same iteration: a file of exactly the compound file's size, written as
// `dd bs=4M conv=fsync` does (pwrites of the 4 MiB the writer is handed at a
// time, then fsync), to the same folder. Larger writes copy into the page
// cache faster on this kernel, so a 1 MiB reference would flatter the writer.
// The two alternate which goes first, so neither always meets the other's
// writeback. Reported: the writer's time, the plain write's time ("plain_ms"),
// their ratio ("x_plain") and the payload ratio for the small streams
// ("x_payload": against a plain write of just the streams' bytes), and the
// CPU time of both ("cpu_ms", "plain_cpu_ms").
// Output goes to a scratch folder on $TURNVALE_BENCH_DIR (default: the
// temporary folder) and is deleted after every write, outside the timing.

#include "KeelsonWrite/CFBWriteDirEntry.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"

#include <benchmark/benchmark.h>

#include "bench/MeasuredDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t largeStreamBytes = 1LL << 30;
constexpr std::size_t chunkBytes = 4u << 20; // the export copies in chunks of up to 4 MiB
constexpr int storageCount = 100;
constexpr int streamsPerStorage = 1000;
constexpr std::size_t smallStreamBytes = 200;
constexpr std::int64_t smallPayloadBytes
    = static_cast<std::int64_t>(storageCount) * streamsPerStorage * static_cast<std::int64_t>(smallStreamBytes);

std::filesystem::path outputPath(const std::string& name) { return benchdisk::runFolder() / name; }

std::vector<std::uint8_t> filler(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131u + 7u);
    return bytes;
}

double threadCPUSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall time of `action`; adds its CPU time (this thread's) to `cpu`.
double secondsOf(const std::function<void()>& action, double& cpu)
{
    const double cpuStart = threadCPUSeconds();
    const auto start = std::chrono::steady_clock::now();
    action();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += threadCPUSeconds() - cpuStart;
    return wall;
}

// `total` bytes as pwrites of `chunkBytes` into a new file, then fsync; false on failure.
bool plainWrite(const std::filesystem::path& path, std::int64_t total)
{
    static const auto piece = filler(chunkBytes);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::int64_t done = 0; ok && done < total;) {
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(total - done, static_cast<std::int64_t>(chunkBytes)));
        const ssize_t written = ::pwrite(fd, piece.data(), count, static_cast<off_t>(done));
        ok = written > 0;
        done += written;
    }
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

std::int64_t fileSize(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// Runs `writeCompound` (which creates `path`) and a plain write of the same
// size each iteration, alternating their order; times the compound write.
void compareWithPlainWrite(benchmark::State& state, const std::filesystem::path& path,
    const std::function<void()>& writeCompound, std::int64_t payloadBytes)
{
    const auto plainPath = outputPath("cfbwrite-plain.bin");
    double compoundTotal = 0;
    double plainTotal = 0;
    double payloadTotal = 0;
    double compoundCPU = 0;
    double plainCPU = 0;
    double unused = 0;
    std::int64_t compoundBytes = 0;
    bool plainFirst = false;
    for (auto _ : state) {
        double compound = 0;
        double plain = 0;
        const auto runCompound = [&] {
            compound = secondsOf(writeCompound, compoundCPU);
            compoundBytes = fileSize(path);
            std::filesystem::remove(path);
        };
        const auto runPlain = [&] {
            bool ok = true;
            plain = secondsOf([&] { ok = plainWrite(plainPath, compoundBytes); }, plainCPU);
            std::filesystem::remove(plainPath);
            if (!ok)
                state.SkipWithError("plain write failed");
        };
        if (compoundBytes <= 0) // the first iteration learns the size
            runCompound();
        else if (plainFirst) {
            runPlain();
            runCompound();
        } else {
            runCompound();
            runPlain();
        }
        if (plain == 0)
            runPlain();
        plainFirst = !plainFirst;
        if (payloadBytes > 0 && payloadBytes != compoundBytes) {
            bool ok = true;
            payloadTotal += secondsOf([&] { ok = plainWrite(plainPath, payloadBytes); }, unused);
            std::filesystem::remove(plainPath);
            if (!ok)
                state.SkipWithError("plain write failed");
        }
        state.SetIterationTime(compound);
        compoundTotal += compound;
        plainTotal += plain;
    }
    const auto perIteration = [&](double seconds) { return benchmark::Counter(1000 * seconds / static_cast<double>(state.iterations())); };
    state.counters["plain_ms"] = perIteration(plainTotal);
    // CPU time of the writing thread, which load on a shared machine disturbs less than wall time.
    state.counters["cpu_ms"] = perIteration(compoundCPU);
    state.counters["plain_cpu_ms"] = perIteration(plainCPU);
    state.counters["x_plain"] = benchmark::Counter(plainTotal > 0 ? compoundTotal / plainTotal : 0);
    if (payloadTotal > 0)
        state.counters["x_payload"] = benchmark::Counter(compoundTotal / payloadTotal);
    state.counters["file_MB"] = benchmark::Counter(static_cast<double>(compoundBytes) / 1e6);
}

void BM_CfbWriteLargeStream(benchmark::State& state)
{
    const auto chunk = filler(chunkBytes);
    const auto path = outputPath("cfbwrite-large.aaf");
    const std::int64_t sectorSize = state.range(0);
    compareWithPlainWrite(state, path, [&] {
        auto file = keelsonwrite::CFBWriteFile::create(path, sectorSize);
        auto stream = file->openStream("essence");
        for (std::int64_t done = 0; done < largeStreamBytes; done += static_cast<std::int64_t>(chunkBytes))
            stream.write(chunk);
        file->close();
    }, 0);
    state.SetBytesProcessed(state.iterations() * largeStreamBytes);
}

void BM_CfbWriteSmallStreams(benchmark::State& state)
{
    const auto contents = filler(smallStreamBytes);
    const auto path = outputPath("cfbwrite-small.aaf");
    const std::int64_t sectorSize = state.range(0);
    compareWithPlainWrite(state, path, [&] {
        auto file = keelsonwrite::CFBWriteFile::create(path, sectorSize);
        for (int s = 0; s < storageCount; ++s) {
            const std::string storage = "Object" + std::to_string(s);
            file->addEntry(storage, keelsonwrite::CFBWriteDirEntry::ObjectType::storage);
            for (int i = 0; i < streamsPerStorage; ++i)
                file->openStream(storage + "/stream" + std::to_string(i)).write(contents);
        }
        file->close();
    }, smallPayloadBytes);
    state.SetItemsProcessed(state.iterations() * storageCount * streamsPerStorage);
    state.SetBytesProcessed(state.iterations() * smallPayloadBytes);
}

} // namespace

BENCHMARK(BM_CfbWriteLargeStream)
    ->Arg(512)
    ->Arg(4096)
    ->Iterations(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CfbWriteSmallStreams)
    ->Arg(512)
    ->Arg(4096)
    ->Iterations(4)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
