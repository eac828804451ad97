// Writer throughput: one 1 GiB stream (MB/s) and 100,000 small streams (streams/s),
// each measured through close (fsync included), beside a plain sequential write of
// the same size to the same folder. Output goes to $TURNVALE_BENCH_DIR (default: the
// temporary folder) and is deleted after every iteration.

#include "KeelsonWrite/CFBWriteDirEntry.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t largeStreamBytes = 1LL << 30;
constexpr std::size_t chunkBytes = 4u << 20; // the export copies in chunks of up to 4 MiB
constexpr int storageCount = 100;
constexpr int streamsPerStorage = 1000;
constexpr std::size_t smallStreamBytes = 200;

std::filesystem::path outputPath(const std::string& name)
{
    const char* dir = std::getenv("TURNVALE_BENCH_DIR");
    const std::filesystem::path base = dir != nullptr ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
    return base / (name + "-" + std::to_string(getpid()));
}

std::vector<std::uint8_t> filler(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131u + 7u);
    return bytes;
}

void BM_CfbWriteLargeStream(benchmark::State& state)
{
    const auto chunk = filler(chunkBytes);
    const auto path = outputPath("cfbwrite-large.aaf");
    for (auto _ : state) {
        auto file = keelsonwrite::CFBWriteFile::create(path, state.range(0));
        auto stream = file->openStream("essence");
        for (std::int64_t done = 0; done < largeStreamBytes; done += static_cast<std::int64_t>(chunkBytes))
            stream.write(chunk);
        file->close();
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * largeStreamBytes);
}

void BM_CfbWriteSmallStreams(benchmark::State& state)
{
    const auto contents = filler(smallStreamBytes);
    const auto path = outputPath("cfbwrite-small.aaf");
    for (auto _ : state) {
        auto file = keelsonwrite::CFBWriteFile::create(path, state.range(0));
        for (int s = 0; s < storageCount; ++s) {
            const std::string storage = "Object" + std::to_string(s);
            file->addEntry(storage, keelsonwrite::CFBWriteDirEntry::ObjectType::storage);
            for (int i = 0; i < streamsPerStorage; ++i)
                file->openStream(storage + "/stream" + std::to_string(i)).write(contents);
        }
        file->close();
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * storageCount * streamsPerStorage);
    state.SetBytesProcessed(state.iterations() * storageCount * streamsPerStorage
        * static_cast<std::int64_t>(smallStreamBytes));
}

// The reference: what the disk takes as one sequential pwrite run of 1 MiB pieces.
void BM_PlainSequentialWrite(benchmark::State& state)
{
    const auto piece = filler(1u << 20);
    const auto path = outputPath("plain-write.bin");
    const std::int64_t total = state.range(0);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot create the output file");
            break;
        }
        for (std::int64_t done = 0; done < total;) {
            const auto count = static_cast<std::size_t>(std::min<std::int64_t>(total - done, 1 << 20));
            const ssize_t written = ::pwrite(fd, piece.data(), count, static_cast<off_t>(done));
            if (written <= 0) {
                state.SkipWithError("pwrite failed");
                break;
            }
            done += written;
        }
        ::fsync(fd);
        ::close(fd);
        state.PauseTiming();
        std::filesystem::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * total);
}

} // namespace

BENCHMARK(BM_CfbWriteLargeStream)->Arg(512)->Arg(4096)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CfbWriteSmallStreams)->Arg(512)->Arg(4096)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSequentialWrite)
    ->Arg(largeStreamBytes)
    ->Arg(static_cast<std::int64_t>(storageCount) * streamsPerStorage * static_cast<std::int64_t>(smallStreamBytes))
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
