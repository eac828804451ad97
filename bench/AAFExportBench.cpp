// AAF export throughput (MB/s of the published file) of the whole export job:
// private folder beside the destination, the subset writer through its public
// entry (re-parse, copy, fsync, move), the destination re-proved, published
// without replacing and verified. Beside it, a plain copy of the source (read
// and write as cp does, and again with fsync), and both alternately in one
// run (BM_AAFExportBesideCopy). The source is
// TURNVALE_FIXTURES_DIR/aaf/generated/pt_session_48k.aaf with its embedded
// essence streams grown to 1 GiB in all, built in a scratch folder on
// $TURNVALE_BENCH_DIR (default: the temporary folder) at the first run and
// removed at exit.

#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/storage/CFBStream.h"
#include "Keelson/storage/CompoundFile.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "KeelsonWrite/RawPropertyStream.h"
#include "Keelson/storage/MobID.h"
#include "Turnvale/export/AAFExportJob.h"
#include "Turnvale/export/AAFExportRouting.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"

#include <benchmark/benchmark.h>

#include "bench/MeasuredDisk.h"
#include "bench/SameRunRatio.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace turnvale;

constexpr std::uint64_t embeddedTarget = 1ull << 30;

// The canonical hex of the MobID (pid 0x2701) of an EssenceData storage.
std::string essenceMobHex(const keelson::CompoundFile& source, const keelson::DirEntry& storage)
{
    const auto& children = source.children(storage);
    const auto properties = children.find("properties");
    if (properties == children.end())
        return {};
    const auto stream = keelsonwrite::RawPropertyStream::parse(keelson::CFBStream(source, properties->second).readAll());
    const auto mob = stream.property(0x2701);
    if (!mob || mob->data.size() != 32)
        return {};
    return keelson::canonicalMobIDHex(keelson::MobID(mob->data).description()).value_or("");
}

// Copies every storage and stream of `from`; the data stream of each
// EssenceData whose mob is in `grow` is written as its own bytes repeated
// until it holds `perStream` bytes (whole repetitions, so sample frames stay
// aligned).
void growEssence(const fs::path& from, const fs::path& to, const std::set<std::string>& grow, std::uint64_t perStream)
{
    const keelson::CompoundFile source(from);
    auto out = keelsonwrite::CFBWriteFile::create(to, source.sectorSize());
    const auto rootEntry = source.entry("/");
    const auto rootCLSID = rootEntry->clsid();
    out->root().setCLSID(std::span<const std::uint8_t, 16>(rootCLSID));
    std::function<void(const keelson::DirEntry&, const std::string&)> copy = [&](const keelson::DirEntry& storage,
                                                                                const std::string& prefix) {
        for (const auto& [name, entry] : source.children(storage)) {
            const std::string path = prefix.empty() ? name : prefix + "/" + name;
            if (entry.isStorage()) {
                const auto clsid = entry.clsid();
                out->addEntry(path, keelsonwrite::CFBWriteDirEntry::ObjectType::storage,
                              std::span<const std::uint8_t, 16>(clsid));
                copy(entry, path);
                continue;
            }
            const std::vector<std::uint8_t> bytes = keelson::CFBStream(source, entry).readAll();
            auto stream = out->openStream(path);
            const bool essence = name.starts_with("Data-") && prefix.find("EssenceData") != std::string::npos &&
                                 grow.contains(essenceMobHex(source, storage));
            std::uint64_t written = 0;
            do {
                stream.write(bytes);
                written += bytes.size();
            } while (essence && !bytes.empty() && written + bytes.size() <= perStream);
        }
    };
    copy(*rootEntry, "");
    out->close();
}

struct Fixture {
    fs::path folder;
    fs::path source;
    fs::path out;
    TimelineDocument document;
    ClipSubsetExportPlan plan;

    Fixture()
    {
        const fs::path original = fs::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "pt_session_48k.aaf";
        if (!fs::exists(original))
            throw std::runtime_error("fixture absent: " + original.string());
        folder = benchdisk::runFolder();
        fs::create_directories(folder / "out");
        out = folder / "out";
        source = folder / "Source.aaf";
        // Every clip is kept; the essences those clips carry grow to 1 GiB in all.
        const auto everyClip = [](const TimelineDocument& document) {
            std::vector<ExportClipSelection> selection;
            for (const auto& track : document.tracks)
                for (const auto& clip : track.clips)
                    selection.push_back({track.id, clip.id});
            return buildClipSubsetExportPlan(selection, document);
        };
        const TimelineDocument small = mapParsedDocument(keelson::AAFNativeParser().parse(original).document, original).document;
        std::set<std::string> kept;
        for (const auto index : neededEssenceIndices(everyClip(small).keptClips, small))
            if (index >= 0 && index < static_cast<std::int64_t>(small.essences.size()))
                if (const auto& mob = small.essences[static_cast<std::size_t>(index)].sourceMobID)
                    kept.insert(keelson::canonicalMobIDHex(*mob).value_or(""));
        growEssence(original, source, kept, embeddedTarget / std::max<std::uint64_t>(kept.size(), 1));

        document = mapParsedDocument(keelson::AAFNativeParser().parse(source).document, source).document;
        plan = everyClip(document);
    }
    AAFExportJob job(const fs::path& destination) const
    {
        ExportDestinationPolicy policy;
        policy.homeDirectory = folder.parent_path();
        policy.volumeFacts = [](const fs::path&) { return ExportVolumeFacts{"uuid:bench", false, true, true, true, false}; };
        const FileIdentity identity = FileIdentity::probePath(source).identity;
        const ProtectedSourceSet sources({{identity, ProtectedSource::Role::openedAAF, {source.string()}}});
        AAFExportJob job;
        job.authorization = checkAAFDestination(destination, policy, sources);
        job.sourceURL = source;
        job.sourceIdentity = identity;
        job.compositionMobIDHex = document.compositionMobIDHex.value_or("");
        job.plan = plan;
        job.appShortVersion = "bench";
        return job;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_AAFExportGiBEmbedded(benchmark::State& state)
{
    auto& f = fixture();
    const fs::path destination = f.out / "Bench (subset).aaf";
    std::uint64_t bytes = 0;
    // Where the time goes: before the copy starts, the copy, and after it.
    using Clock = std::chrono::steady_clock;
    double beforeCopy = 0, copying = 0, afterCopy = 0;
    for (auto _ : state) {
        AAFExportJob job = f.job(destination);
        const auto start = Clock::now();
        std::optional<Clock::time_point> copyStart, copyEnd;
        job.progress = [&](const AAFExportProgress& p) {
            if (p.phase == AAFExportProgress::Phase::copying && !copyStart)
                copyStart = Clock::now();
            if (p.phase == AAFExportProgress::Phase::finishing)
                copyEnd = Clock::now();
        };
        const ExportOutcome outcome = runAAFExport(job);
        const auto end = Clock::now();
        if (copyStart && copyEnd) {
            beforeCopy += std::chrono::duration<double>(*copyStart - start).count();
            copying += std::chrono::duration<double>(*copyEnd - *copyStart).count();
            afterCopy += std::chrono::duration<double>(end - *copyEnd).count();
        }
        if (outcome.publishedDeliverables != 1)
            state.SkipWithError(outcome.failures.empty() ? "not published" : outcome.failures.front().c_str());
        state.PauseTiming();
        bytes += fs::file_size(destination);
        fs::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    const auto n = static_cast<double>(state.iterations());
    state.counters["before_copy_s"] = beforeCopy / n;
    state.counters["copy_s"] = copying / n;
    state.counters["after_copy_s"] = afterCopy / n;
    state.counters["output_MiB"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations()) / (1024.0 * 1024.0);
}

void copyFile(const fs::path& from, const fs::path& to, bool sync)
{
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    std::vector<char> buffer(1 << 20);
    ssize_t got = 0;
    while ((got = ::read(in, buffer.data(), buffer.size())) > 0)
        if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got)
            throw std::runtime_error("copy write failed");
    if (sync)
        ::fsync(out);
    ::close(out);
    ::close(in);
}

// What cp does: read() and write() of the same bytes.
void BM_PlainCopy(benchmark::State& state)
{
    auto& f = fixture();
    const fs::path copy = f.out / "copy.aaf";
    for (auto _ : state) {
        copyFile(f.source, copy, state.range(0) != 0);
        state.PauseTiming();
        fs::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fs::file_size(f.source)));
}

// The whole AAF export run and a plain copy with fsync (the run fsyncs what
// it writes) alternately in one run: "of_copy" at least 0.8.
void BM_AAFExportBesideCopy(benchmark::State& state)
{
    auto& f = fixture();
    const fs::path destination = f.out / "Bench (subset).aaf";
    const fs::path copy = f.out / "copy.aaf";
    benchratio::compareInSameRun(
        state,
        {[&] {
             const ExportOutcome outcome = runAAFExport(f.job(destination));
             if (outcome.publishedDeliverables != 1)
                 throw std::runtime_error(outcome.failures.empty() ? "not published" : outcome.failures.front());
         },
         [&] { fs::remove(destination); }},
        {[&] { copyFile(f.source, copy, true); }, [&] { fs::remove(copy); }}, "of_copy", 0.8);
}

} // namespace

BENCHMARK(BM_AAFExportBesideCopy)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AAFExportGiBEmbedded)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy)->ArgName("fsync")->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
