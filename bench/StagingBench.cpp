// Staging throughput of each writer, in bytes per second, beside a plain
// read()/write() copy of the same number of bytes as the limit to compare
// with. Everything lives in a scratch folder under the temporary folder; the
// cross-volume copy runs only when /dev/shm is on another device.
#include <benchmark/benchmark.h>

#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/staging/EmbeddedEssenceSource.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "Turnvale/staging/ParserEmbeddedEssenceSource.h"
#include "Turnvale/staging/StagedAudioFiles.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/staging/WaveFileHeader.h"
#include "bench/SameRunRatio.h"
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace turnvale;
namespace X = EssenceCacheExtractor;
using Bytes = std::vector<std::uint8_t>;

// 22 << 20 is 23,068,672 frames, so the data is 69,206,016 bytes. Keep this a multiple of 3: the
// division below is then exact and the last frame whole.
constexpr std::size_t kDataBytes = 3u * (22u << 20); // 66 MiB of 24-bit mono samples
constexpr std::size_t kFrames = kDataBytes / 3;

// Fills the buffer from a linear congruential generator with a fixed seed, so each run stages the
// same bytes. The multiplication wraps modulo 2^32 by design, and the top byte is taken because
// the low bits of such a generator repeat after short periods.
Bytes pattern(std::size_t count)
{
    Bytes out(count);
    std::uint32_t x = 12345;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// One KLV triplet with a 4-byte BER length.
void klv(Bytes& out, const Bytes& key, const Bytes& value)
{
    append(out, key);
    // In BER's long form the high bit marks a length of lengths and the low seven bits say how
    // many bytes follow, here 4.
    out.push_back(0x84);
    // Big-endian, highest byte first: a value of 88 bytes gives 00 00 00 58, and the full sample
    // data gives 04 20 00 00.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value.size() >> shift));
    append(out, value);
}

// Lays three triplets end to end: a partition key with 88 zero bytes as its value, the descriptor
// whose items state the format, and all samples as one sound element. The format in the items must
// agree with the samples passed in.
Bytes opAtomFile(const Bytes& samples)
{
    const Bytes partition {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
    const Bytes descriptor {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x48, 0x00};
    const Bytes sound {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01};
    // AudioSamplingRate 48000/1, ChannelCount 1, QuantizationBits 24.
    const Bytes items {0x3D, 0x03, 0, 8, 0, 0, 0xBB, 0x80, 0, 0, 0, 1, 0x3D, 0x07, 0, 4, 0, 0, 0, 1, 0x3D, 0x01, 0, 4,
        0, 0, 0, 24};
    Bytes file;
    klv(file, partition, Bytes(88, 0));
    klv(file, descriptor, items);
    klv(file, sound, samples);
    return file;
}

// Serves embedded essence straight from memory, so a bench that uses it times the staging work and
// not the reading of a source file. The token and the essence index are ignored: each request is
// answered from the same data. It holds a reference, so the vector must outlive it.
class MemorySource final : public EmbeddedEssenceSource {
public:
    explicit MemorySource(const Bytes& data) : data_(data) {}
    std::vector<std::uint8_t> readEmbeddedEssence(const keelson::AAFDocumentToken&, std::int64_t,
        std::uint64_t offset, std::uint32_t byteCount) override
    {
        // An offset at or past the end yields nothing. The check must come first, since the
        // unsigned subtraction below would otherwise wrap to a huge count.
        if (offset >= data_.size()) return {};
        const auto begin = data_.begin() + static_cast<std::ptrdiff_t>(offset);
        return Bytes(begin, begin + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(byteCount, data_.size() - offset)));
    }
    // Like the parser, it fills the extractor's buffer in place.
    bool readsInPlace() const override { return true; }
    std::size_t readEmbeddedEssenceInto(const keelson::AAFDocumentToken&, std::int64_t, std::uint64_t offset,
        std::span<std::uint8_t> out) override
    {
        if (offset >= data_.size()) return 0;
        // The last read is cut to what is left: with 16 bytes remaining and room for 1024, 16 are
        // copied and 16 is returned.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), data_.size() - offset));
        std::memcpy(out.data(), data_.data() + offset, n);
        return n;
    }
    std::optional<std::uint64_t> embeddedEssenceSize(const keelson::AAFDocumentToken&, std::int64_t) override
    {
        return data_.size();
    }

private:
    const Bytes& data_;
};

// The shared scratch state: one activated cache and the source files.
struct Scratch {
    // Builds both source files from one set of samples, so the WAVE and MXF benches move the same
    // audio. The samples also stay in memory afterwards, because MemorySource reads from them.
    Scratch()
    {
        samples = ::pattern(kDataBytes);
        Bytes wave = WaveFileHeader {WaveFileHeader::formatPCM, 1, 48000, 24, kDataBytes}.bytes();
        append(wave, samples);
        writeFile(dir / "media.wav", wave);
        writeFile(dir / "media.mxf", opAtomFile(samples));
        cache = EssenceCache::create(std::make_shared<EssenceCacheRetirementTracker>(), dir / "root");
        cache->activate();
    }
    // The destructor body runs before any member is destroyed, so the cache is disposed of while
    // the folder that holds its root still exists.
    ~Scratch() { cache->dispose(true); }

    // Declared first, so it is built before the constructor body writes into it and destroyed
    // after the other members.
    testsupport::ScratchFolder dir{"turnvale-staging-bench"};
    Bytes samples;
    std::shared_ptr<EssenceCache> cache;
};

// Builds the state on the first call and keeps it until the process exits. Each bench calls this
// before its timing loop, so generating and writing the source files never counts as staging time.
Scratch& scratch()
{
    static Scratch s;
    return s;
}

// Turns a staging that left nothing cached into a failed bench carrying the outcome's own message,
// so that no speed is reported as if the work had been done. The skip reason is read only in that
// case.
void requireStaged(benchmark::State& state, const X::WriteOutcome& outcome)
{
    if (!outcome.cached()) state.SkipWithError(outcome.skipReason()->message().c_str());
}

// The linked benches share index 1 and the embedded PCM ones use 2, so the two kinds do not meet
// under one index in the shared cache.
TimelineEssence linkedEssence()
{
    TimelineEssence e;
    e.index = 1;
    e.isEmbedded = false;
    return e;
}

// What cp does: read() and write() through a 1 MiB buffer.
void plainCopy(const std::filesystem::path& source, const std::filesystem::path& target)
{
    std::vector<std::uint8_t> buffer(1u << 20);
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ::unlink(target.c_str());
    // O_EXCL refuses a file that already exists, so the unlink above is what lets a second
    // iteration succeed. Each copy thus goes to a new file and does not overwrite the blocks of
    // the last one.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    for (;;) {
        // For media.wav, full reads give 66 buffers of 1 MiB, then the last 44 bytes, then 0,
        // which ends the loop.
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        if (X::writeFully(out, std::span(buffer.data(), static_cast<std::size_t>(n))) != n)
            break;
    }
    ::close(in);
    ::close(out);
}

void BM_PlainCopy(benchmark::State& state)
{
    Scratch& s = scratch();
    for (auto _ : state) plainCopy(s.dir / "media.wav", s.dir / "plain.copy");
    // The 44 is the WAVE header in front of the samples, so one iteration counts 69,206,060 bytes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDataBytes + 44));
}
// Real time is used because a copy spends much of its time waiting in the kernel, which CPU time
// would not show.
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The source and the cache root both lie under the scratch folder, so a link is possible. Where
// one is made, the whole file size is still credited though no samples move, so the figure is not
// a copying speed.
void BM_LinkExternal(benchmark::State& state)
{
    Scratch& s = scratch();
    X::ProgressTracker tracker(0, nullptr);
    for (auto _ : state) requireStaged(state, X::linkOrCopyExternal(linkedEssence(), s.dir / "media.wav", *s.cache, tracker));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDataBytes + 44));
}
BENCHMARK(BM_LinkExternal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyExternalAcrossVolumes(benchmark::State& state)
{
    Scratch& s = scratch();
    struct stat a {}, b {};
    // Equal device numbers mean one file system, where a link could replace the copy. The
    // comparison comes last because it needs both stat calls to have filled their structs.
    if (::stat("/dev/shm", &a) != 0 || ::stat(s.dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        state.SkipWithError("no second volume");
        // After SkipWithError this loop runs zero times.
        for (auto _ : state) {
        }
        return;
    }
    // /dev/shm is shared by the whole machine, so the file borrows the scratch folder's name.
    const auto remote = std::filesystem::path("/dev/shm") / (s.dir.path().filename().string() + ".wav");
    std::filesystem::copy_file(s.dir / "media.wav", remote, std::filesystem::copy_options::overwrite_existing);
    X::ProgressTracker tracker(0, nullptr);
    for (auto _ : state) requireStaged(state, X::linkOrCopyExternal(linkedEssence(), remote, *s.cache, tracker));
    // The file lies outside the scratch folder, whose clean-up would not reach it, and it would go
    // on holding 66 MiB of shared memory.
    std::filesystem::remove(remote);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDataBytes + 44));
}
BENCHMARK(BM_CopyExternalAcrossVolumes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertMXFToWave(benchmark::State& state)
{
    Scratch& s = scratch();
    StagingProgress progress;
    const X::Cancellation cancellation {progress, {}};
    X::ProgressTracker tracker(0, nullptr);
    for (auto _ : state)
        requireStaged(state, X::convertMXFToWave(linkedEssence(), s.dir / "media.mxf", *s.cache, cancellation, tracker));
    // Counts the size of the WAVE written, not of the MXF read, so the figure can be set beside
    // BM_PlainCopy.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDataBytes + 44));
}
BENCHMARK(BM_ConvertMXFToWave)->Unit(benchmark::kMillisecond)->UseRealTime();

TimelineEssence embeddedPCMEssence()
{
    TimelineEssence e;
    e.index = 2;
    e.isEmbedded = true;
    e.typeName = "PCM";
    // Length, channels and sample size must describe what MemorySource holds: 23,068,672 frames of
    // 1 channel and 3 bytes make kDataBytes.
    e.lengthSamplesPerChannel = static_cast<std::int64_t>(kFrames);
    e.sampleRateHz = 48000;
    e.channelCount = 1;
    e.sampleSizeBits = 24;
    return e;
}

void BM_RawPCMFromEmbeddedSource(benchmark::State& state)
{
    Scratch& s = scratch();
    MemorySource source(s.samples);
    StagingProgress progress;
    const X::Cancellation cancellation{progress, {}};
    X::ProgressTracker tracker(0, nullptr);
    const TimelineEssence e = embeddedPCMEssence();
    // Any text will do, since MemorySource does not look at the token.
    const keelson::AAFDocumentToken token {"bench"};
    for (auto _ : state)
        requireStaged(state, X::writeRawPCMAsWave(e, token, source, *s.cache, cancellation, tracker, {}));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDataBytes + 44));
}
BENCHMARK(BM_RawPCMFromEmbeddedSource)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same staging beside a plain copy of the same bytes, alternately in one
// run: "of_copy" at least 0.9.
void BM_RawPCMStagingBesideCopy(benchmark::State& state)
{
    Scratch& s = scratch();
    MemorySource source(s.samples);
    StagingProgress progress;
    const X::Cancellation cancellation{progress, {}};
    X::ProgressTracker tracker(0, nullptr);
    const TimelineEssence e = embeddedPCMEssence();
    const keelson::AAFDocumentToken token{"bench"};
    // The helper runs the timing loop itself, so there is none here. Neither step has a clean-up.
    // If the copy takes 45 ms and the staging 50 ms, the ratio is 0.9; the target is only reported
    // beside it, not enforced.
    benchratio::compareInSameRun(state,
        {[&] { requireStaged(state, X::writeRawPCMAsWave(e, token, source, *s.cache, cancellation, tracker, {})); }},
        {[&] { plainCopy(s.dir / "media.wav", s.dir / "plain.copy"); }}, "of_copy", 0.9);
    // Doubled because each iteration both stages and copies.
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(kDataBytes + 44));
}
// A fixed, even count gives each order 20 turns; the median is then the mean of the two middle
// ratios.
BENCHMARK(BM_RawPCMStagingBesideCopy)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// The embedded streams of a parsed AAF copied out through the parser (read
// from the file on disk, as staging does after the parse), beside a plain copy of the same number of bytes from the
// same file (BM_PlainCopyOfFixture).
std::filesystem::path embeddedFixture()
{
    return std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "mc_turnover_25fps.aaf";
}

void BM_EmbeddedFromParsedAAF(benchmark::State& state)
{
    Scratch& s = scratch();
    if (!std::filesystem::exists(embeddedFixture())) {
        state.SkipWithError("fixture absent");
        for (auto _ : state) {
        }
        return;
    }
    keelson::AAFNativeParser parser;
    // Parsed once, outside the loop, so only the copying of streams is timed.
    const keelson::AAFNativeParseResult parsed = parser.parse(embeddedFixture());
    ParserEmbeddedEssenceSource source(parser);
    StagingProgress progress;
    const X::Cancellation cancellation {progress, {}};
    X::ProgressTracker tracker(0, nullptr);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        for (const keelson::AAFParsedEssence& parsedEssence : parsed.document.essences) {
            if (!parsedEssence.isEmbedded)
                continue;
            // Each stream replaces the one before it, so the folder holds one copy at a time.
            const auto target = s.dir / "embedded.copy";
            ::unlink(target.c_str());
            const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const auto copy = X::copyEmbeddedStream(out, parsedEssence.index, parsed.documentToken, source, 0, true,
                cancellation, tracker);
            ::close(out);
            if (copy.failureOutcome())
                state.SkipWithError(copy.failureOutcome()->skipReason()->message().c_str());
            else
                bytes += *copy.totalRead();
        }
    }
    // The sum already spans all iterations, so it is not multiplied by their number.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EmbeddedFromParsedAAF)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference for the above: the embedded streams' total byte count copied
// with read()/write() from the same file.
void BM_PlainCopyOfFixture(benchmark::State& state)
{
    Scratch& s = scratch();
    if (!std::filesystem::exists(embeddedFixture())) {
        state.SkipWithError("fixture absent");
        for (auto _ : state) {
        }
        return;
    }
    keelson::AAFNativeParser parser;
    const keelson::AAFNativeParseResult parsed = parser.parse(embeddedFixture());
    std::uint64_t total = 0;
    // An essence for which the parser gives no size adds 0.
    for (const keelson::AAFParsedEssence& essence : parsed.document.essences)
        total += parser.embeddedEssenceSize(parsed.documentToken, essence.index).value_or(0);
    const auto target = s.dir / "plain-fixture.copy";
    std::vector<std::uint8_t> buffer(1u << 20);
    for (auto _ : state) {
        const int in = ::open(embeddedFixture().c_str(), O_RDONLY | O_CLOEXEC);
        ::unlink(target.c_str());
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        std::uint64_t done = 0;
        while (done < total) {
            // The cap stops the copy at exactly the total: for 2,500,000 bytes the reads ask for
            // 1,048,576, 1,048,576 and 402,848.
            const ssize_t n = ::read(in, buffer.data(), std::min<std::uint64_t>(buffer.size(), total - done));
            if (n <= 0) break;
            if (X::writeFully(out, std::span(buffer.data(), static_cast<std::size_t>(n))) != n) break;
            done += static_cast<std::uint64_t>(n);
        }
        ::close(in);
        ::close(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}
BENCHMARK(BM_PlainCopyOfFixture)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
