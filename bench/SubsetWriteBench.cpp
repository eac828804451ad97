// Subset export throughput (MB/s of stream bytes written, through close and fsync)
// beside a plain copy of the source file (read, write, fsync) to the same folder:
// generated/large_32x400.aaf keeping every other clip, and a synthetic source with
// 1 GiB of embedded essence kept whole. Output goes to a scratch folder on
// $TURNVALE_BENCH_DIR (default: the temporary folder) and is deleted after every
// iteration.

#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "KeelsonWrite/LittleEndianStore.h"
#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/StrongRefSetIndex.h"
#include "KeelsonWrite/SubsetExport.h"
#include "KeelsonWrite/SubsetPlan.h"
#include "KeelsonWrite/SubsetWriter.h"

#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/storage/MobID.h"

#include <benchmark/benchmark.h>

#include "bench/MeasuredDisk.h"
#include "bench/SameRunRatio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace keelsonwrite;
using Bytes = std::vector<std::uint8_t>;

// One 4 MiB size serves as plainCopy's buffer, the export's chunk size and the block that fills
// the synthetic source. essenceBytes has to stay a multiple of it, because the source is written
// in whole blocks: 2^30 / 2^22 = 256 writes.
constexpr std::size_t chunkBytes = 0x400000;
constexpr std::uint64_t essenceBytes = 1ull << 30;

fs::path outputPath(const std::string& name) { return benchdisk::runFolder() / name; }

// Sets what the requests have in common; callers add keepSlotIDs and, for the large fixture, the
// clip selection. The identification, timestamp and generation ID are constants, so they don't
// vary between runs.
SubsetRequest baseRequest(const fs::path& source, const fs::path& out, const std::string& composition)
{
    SubsetRequest request;
    request.sourceURL = source;
    request.destinationURL = out;
    request.compositionMobIDHex = composition;
    request.identification = {"Turnvale", "Turnvale", "bench", Bytes(16, 1)};
    request.timestamp = {2026, 1, 1, 0, 0, 0, 0};
    request.generationAUIDBytesLE = Bytes(16, 2);
    request.platform = "Keelson (bench)";
    return request;
}

// Read, write and fsync of the whole file, as cp would.
void plainCopy(const fs::path& from, const fs::path& to)
{
    const int in = ::open(from.c_str(), O_RDONLY);
    // O_EXCL refuses a destination that already exists, so callers have to remove the copy before
    // calling again.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    std::vector<char> buffer(chunkBytes);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got)
            break;
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
}

// --- large_32x400 keeping every other clip -------------------------------------

struct LargeFixture {
    fs::path path;
    // Stays empty when the source file is absent; the benchmarks test this and skip.
    std::optional<SubsetRequest> request;
};

const LargeFixture& largeFixture()
{
    // Parsed once, on the first call. The benchmarks call this before their timed loops, so the
    // parse isn't in the figures.
    static const LargeFixture fixture = [] {
        LargeFixture f;
        f.path = fs::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "large_32x400.aaf";
        if (!fs::exists(f.path))
            return f;
        keelson::AAFNativeParser parser;
        const auto document = parser.parse(f.path).document;
        std::string composition;
        for (const auto& info : document.compositions)
            if (info.isTopmost && info.mobID) {
                composition = info.mobID->hex;
                break;
            }
        // Even positions are kept: a track of five clips keeps 0, 2 and 4. Tracks with the same
        // slot ID add to one set, and a track without clips makes no entry, so it adds nothing to
        // keepSlotIDs below. A clip at an even position must have a componentPath, as it is
        // dereferenced here.
        std::map<std::uint32_t, std::set<ComponentPath>> kept;
        for (const auto& track : document.tracks)
            if (track.slotID)
                for (std::size_t i = 0; i < track.clips.size(); i += 2)
                    kept[*track.slotID].insert(*track.clips[i].componentPath);
        auto request = baseRequest(f.path, outputPath("subset-large.aaf"), composition);
        request.keepSlotIDs.emplace();
        for (const auto& [slot, paths] : kept)
            request.keepSlotIDs->insert(slot);
        // The kept paths go in, but the request carries what comes back as droppedClips, keyed by
        // slot.
        for (auto& [slot, paths] : mapKeptClipsToSlots(document, composition, kept))
            request.droppedClips[slot] = paths;
        request.clipAddressed = true;
        f.request = std::move(request);
        return f;
    }();
    return fixture;
}

void BM_SubsetExportLargeHalfTheClips(benchmark::State& state)
{
    const auto& fixture = largeFixture();
    if (!fixture.request) {
        state.SkipWithError("fixture generated/large_32x400.aaf absent");
        return;
    }
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // Sums the stream bytes the export reports, while BM_PlainCopyLarge counts the source's
        // file size. The two MB/s figures have different bases, so compare the times.
        bytes += runSubsetExport(*fixture.request, chunkBytes).streamBytesCopied;
        state.PauseTiming();
        fs::remove(fixture.request->destinationURL);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_PlainCopyLarge(benchmark::State& state)
{
    const auto& fixture = largeFixture();
    if (!fixture.request) {
        state.SkipWithError("fixture generated/large_32x400.aaf absent");
        return;
    }
    const auto out = outputPath("copy-large.aaf");
    for (auto _ : state) {
        plainCopy(fixture.path, out);
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(fixture.path)));
}

// --- 1 GiB of embedded essence ----------------------------------------------------

Bytes name16(const std::string& ascii) { return encodeUTF16String(ascii); }
Bytes mobID(std::uint8_t n)
{
    Bytes id(32, 0);
    id[0] = 0x06;
    id[31] = n;
    return id;
}
Bytes u32(std::uint32_t v)
{
    Bytes b;
    appendUInt32LE(v, b);
    return b;
}

// A minimal AAF-shaped source: a composition whose one slot references a source
// mob, and that mob's 1 GiB EssenceData.
struct EssenceFixture {
    fs::path path = outputPath("subset-essence-source.aaf");
    // Default member initializers run before the constructor body, so path is already set when the
    // body creates the file. This string is the hex form of the ID stored in Mobs{0}, the
    // composition to export.
    std::string composition = keelson::canonicalMobIDHex(keelson::MobID(mobID(1)).description()).value_or("");

    EssenceFixture()
    {
        auto out = CFBWriteFile::create(path, 4096);
        // Writes an object's property list to the "properties" stream under its storage; the root
        // is the empty string, giving "/properties".
        auto props = [&](const std::string& at, std::vector<RawProperty> properties) {
            out->openStream(at + "/properties").write(RawPropertyStream::serialize(0x4C, 0x20, properties));
        };
        using T = CFBWriteDirEntry::ObjectType;
        // A reference property holds the UTF-16 name of its target, so it must be spelt like the
        // entry created for it. For a collection the name is a stem: "Mobs" leads to "Mobs index",
        // "Mobs{0}" and "Mobs{1}".
        props("", {{0x0002, 0x22, name16("Header-2")}});
        out->addEntry("Header-2", T::storage);
        props("Header-2", {{0x3B03, 0x22, name16("Content-3b03")}, {0x3B06, 0x32, name16("Ident")}});
        out->openStream("Header-2/Ident index").write(StrongRefSetIndex::serializeVector(0, 0xFFFFFFFF, {}));
        const std::string c = "Header-2/Content-3b03";
        out->addEntry(c, T::storage);
        props(c, {{0x1901, 0x3A, name16("Mobs")}, {0x1902, 0x3A, name16("Ess")}});
        // Each element's first number is the n of its "Mobs{n}" storage, and the leading 2 is the
        // next free one. Property 0x4401 holds the 32-byte key, so the ID given here has to equal
        // the one written in that storage.
        out->openStream(c + "/Mobs index")
            .write(StrongRefSetIndex::serializeSet(2, 0xFFFFFFFF, 0x4401, 32, {{0, 1, mobID(1)}, {1, 1, mobID(2)}}));
        out->addEntry(c + "/Mobs{0}", T::storage);
        props(c + "/Mobs{0}", {{0x4401, 0x82, mobID(1)}, {0x4403, 0x32, name16("Slots")}});
        out->openStream(c + "/Mobs{0}/Slots index").write(StrongRefSetIndex::serializeVector(1, 0xFFFFFFFF, {0}));
        out->addEntry(c + "/Mobs{0}/Slots{0}", T::storage, std::span<const std::uint8_t, 16>(timelineMobSlotClassID));
        // Slot ID 1 is what the essence benchmarks put in keepSlotIDs, and mobID(2) points the
        // slot at the source mob in Mobs{1}.
        props(c + "/Mobs{0}/Slots{0}", {{0x4801, 0x82, u32(1)}, {0x1101, 0x82, mobID(2)}});
        out->addEntry(c + "/Mobs{1}", T::storage);
        props(c + "/Mobs{1}", {{0x4401, 0x82, mobID(2)}});
        // The key mobID(2) equals the ID of Mobs{1}; that match ties the essence to its mob.
        out->openStream(c + "/Ess index").write(StrongRefSetIndex::serializeSet(1, 0xFFFFFFFF, 0x2701, 32, {{0, 1, mobID(2)}}));
        out->addEntry(c + "/Ess{0}", T::storage, std::span<const std::uint8_t, 16>(essenceDataClassID));
        props(c + "/Ess{0}", {{0x2701, 0x82, mobID(2)}});
        auto data = out->openStream(c + "/Ess{0}/Data-2702");
        Bytes chunk(chunkBytes);
        // The bytes run 7, 138, then 269 cut to 13. As 131 is odd, all 256 byte values occur
        // before the pattern repeats.
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(i * 131u + 7u);
        for (std::uint64_t done = 0; done < essenceBytes; done += chunk.size())
            data.write(chunk);
        // The benchmarks reopen the file by path, so it has to be finished before the constructor
        // returns.
        out->close();
    }
    ~EssenceFixture()
    {
        // The error_code overload reports a failure instead of throwing out of the destructor. The
        // fixture is a static, so this runs at program exit.
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

EssenceFixture& essenceFixture()
{
    // Built on the first call, so a run filtered to the large fixture doesn't write the 1 GiB
    // source.
    static EssenceFixture fixture;
    return fixture;
}

void BM_SubsetExportGiBOfEssence(benchmark::State& state)
{
    auto& fixture = essenceFixture();
    auto request = baseRequest(fixture.path, outputPath("subset-essence.aaf"), fixture.composition);
    // Slot 1 is the composition's only slot, so the request keeps all of it.
    request.keepSlotIDs = std::set<std::uint32_t>{1};
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        bytes += runSubsetExport(request, chunkBytes).streamBytesCopied;
        state.PauseTiming();
        fs::remove(request.destinationURL);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_PlainCopyGiBOfEssence(benchmark::State& state)
{
    auto& fixture = essenceFixture();
    const auto out = outputPath("copy-essence.aaf");
    for (auto _ : state) {
        plainCopy(fixture.path, out);
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(fixture.path)));
}

// The two above alternately in one run, each through its fsync: "of_copy"
// at least 0.8.
void BM_SubsetExportGiBBesideCopy(benchmark::State& state)
{
    auto& fixture = essenceFixture();
    auto request = baseRequest(fixture.path, outputPath("subset-essence.aaf"), fixture.composition);
    request.keepSlotIDs = std::set<std::uint32_t>{1};
    const auto copy = outputPath("copy-essence.aaf");
    // Each pair is a step and its clean-up, which frees the output path for the next turn. The
    // export comes first, as the subject, and the copy second.
    benchratio::compareInSameRun(state,
        {[&] { runSubsetExport(request, chunkBytes); }, [&] { fs::remove(request.destinationURL); }},
        {[&] { plainCopy(fixture.path, copy); }, [&] { fs::remove(copy); }}, "of_copy", 0.8);
}

// The large export beside a plain copy of its source in one run: the export's
// median "subject_ms" at most "target_ms" (100), the copy's as "limit_ms".
void BM_SubsetExportLargeBesideCopy(benchmark::State& state)
{
    const auto& fixture = largeFixture();
    if (!fixture.request) {
        state.SkipWithError("fixture generated/large_32x400.aaf absent");
        return;
    }
    const auto copy = outputPath("copy-large.aaf");
    benchratio::compareInSameRun(state,
        {[&] { runSubsetExport(*fixture.request, chunkBytes); }, [&] { fs::remove(fixture.request->destinationURL); }},
        {[&] { plainCopy(fixture.path, copy); }, [&] { fs::remove(copy); }}, "of_copy", 0);
    // This benchmark is held to a time, not a ratio: the limit passed above is 0, and "target"
    // gives way to "target_ms".
    state.counters.erase("target");
    state.counters["target_ms"] = 100;
}

} // namespace

// Real time is used because fsync mostly waits on the disk. By default the library derives rates
// from CPU time, which would leave that wait out and overstate MB/s.
BENCHMARK(BM_SubsetExportLargeHalfTheClips)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyLarge)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SubsetExportGiBOfEssence)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyGiBOfEssence)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SubsetExportLargeBesideCopy)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SubsetExportGiBBesideCopy)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
