// Opens compound files and reads every stream, in bytes per second, beside a
// single read() of the whole file as the limit to compare with. Reads
// TURNVALE_FIXTURES_DIR/aaf/generated/large_32x400.aaf and any files named on
// the command line (after the benchmark flags).
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"

namespace {

using namespace keelson;

// Walks the storage tree depth first and returns the summed size of the streams below the given
// storage. Each stream is read whole into memory and dropped before the next.
std::uint64_t readStreams(const CompoundFile& file, const DirEntry& storage, int depth) {
    std::uint64_t bytes = 0;
    // Bounds the recursion however deeply a file nests its storages: the root is depth 0, and
    // anything below depth 64 adds nothing.
    if (depth > 64) return 0;
    for (const auto& [name, child] : file.children(storage)) {
        if (child.objectType() == CFBObjectType::stream) {
            CFBStream stream(file, child);
            const auto data = stream.readAll();
            // Keeps the compiler from dropping a read whose data is otherwise unused.
            benchmark::DoNotOptimize(data.data());
            bytes += data.size();
        } else if (child.isStorage()) {
            bytes += readStreams(file, child, depth + 1);
        }
    }
    return bytes;
}

void openAndReadAllStreams(benchmark::State& state, const std::string& path) {
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // A new sink for each iteration, so diagnostics do not pile up over the run.
        DiagnosticsSink sink;
        try {
            const CompoundFile file(path, &sink);
            // The first directory entry of a compound file is its root storage, so the walk starts
            // there.
            bytes += readStreams(file, file.dirEntries().front(), 0);
        } catch (const CFBError& e) {
            state.SkipWithError(e.description().c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Times opening alone and so sets no byte count. Set against OpenAndReadAllStreams, it shows how
// much of that time goes to opening.
void openOnly(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        try {
            const CompoundFile file(path);
            benchmark::DoNotOptimize(file.dirEntries().size());
        } catch (const CFBError& e) {
            state.SkipWithError(e.description().c_str());
            return;
        }
    }
}

void readWholeFile(benchmark::State& state, const std::string& path) {
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            state.SkipWithError("open failed");
            return;
        }
        struct stat st {};
        ::fstat(fd, &st);
        // Allocated anew in each iteration, so allocating and zeroing the buffer are part of the
        // measured time.
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        // A read may return less than asked, so it goes on from where the last one stopped. An
        // interrupted call is retried, and 0 ends the loop if the file has become shorter than its
        // stated size.
        while (done < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
        bytes += done;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

} // namespace

int main(int argc, char** argv) {
    // Removes the flags it recognises from argv and lowers argc, so it must run before the
    // remaining arguments are taken as file names.
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> files;
    const std::filesystem::path fixture =
        std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "large_32x400.aaf";
    if (std::filesystem::exists(fixture)) files.push_back(fixture.string());
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty()) {
        std::fprintf(stderr, "no input: %s is absent and no file was named\n", fixture.c_str());
        return 1;
    }
    for (const auto& file : files) {
        const std::string name = std::filesystem::path(file).filename().string();
        // Registered at run time because the files are known only now, and before the run call
        // below. Without UseRealTime, the byte rates are per second of CPU time.
        benchmark::RegisterBenchmark(("OpenAndReadAllStreams/" + name).c_str(), openAndReadAllStreams, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("OpenOnly/" + name).c_str(), openOnly, file)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ReadWholeFile/" + name).c_str(), readWholeFile, file)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
