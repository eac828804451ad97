#include "Turnvale/staging/StagedAudioFiles.h"

#include "Keelson/model/BareSampleCoding.h"

#include "Turnvale/platform/AudioFile.h"
#include "Turnvale/platform/PlayableSampleRates.h"
#include "Turnvale/platform/UniqueFd.h"
#include "Turnvale/staging/EmbeddedEssenceSource.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/staging/ExternalMediaFile.h"
#include "Turnvale/staging/MXFOpAtomReader.h"
#include "Turnvale/staging/SampleCodingJudgement.h"
#include "Turnvale/staging/SoundHeaderLength.h"
#include "Turnvale/staging/StagingProgress.h"
#include "Turnvale/staging/WaveFileHeader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace turnvale::EssenceCacheExtractor {

namespace {

constexpr std::uint64_t kStreamChunkBytes = 16'777'216; // 16 MiB per embedded read
constexpr std::uint64_t kMXFChunkFrames = 1'048'576;
constexpr std::size_t kCopyChunkBytes = 1 << 20;
constexpr std::size_t kCopyRangeBytes = 1 << 30;

// The in-place copy's chunk buffer, reused by every essence of a staging run:
// fresh pages for each 16 MiB chunk cost about a tenth of the copy.
struct StreamCopyBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
};
thread_local StreamCopyBuffer streamCopyBuffer;

WriteOutcome skip(EssenceCacheSkipReason reason) { return WriteOutcome::skipped(std::move(reason)); }

// A PCMDescriptor's sound, by the type the reader gives it, in any case; any
// other raw embedded sound is a plain sound descriptor's.
bool describedAsPCM(const TimelineEssence& essence)
{
    const std::string& type = essence.typeName ? *essence.typeName : std::string();
    return type.size() == 3 && std::equal(type.begin(), type.end(), "pcm", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// Creates the staged file afresh: whatever had the name is unlinked first
// (a hard link to a user's media must lose its name, never its content), then
// O_EXCL with mode 0600. On failure `failure` holds the skip.
// A new file at `path`, or -1 with errno set.
int openExclusive(const std::filesystem::path& path)
{
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    return raw;
}

UniqueFd createStagedFile(const std::filesystem::path& path, std::optional<WriteOutcome>& failure)
{
    ::unlink(path.c_str());
    const int raw = openExclusive(path);
    if (raw < 0) {
        const int error = errno;
        failure = skip(EssenceCacheSkipReason::ioFailure(fmt::format("open({}) failed errno={}", path.string(), error)));
        return {};
    }
    return UniqueFd(raw);
}

std::optional<std::uint64_t> fileSizeOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Writes the header in one call; answers the skip on a short write.
std::optional<WriteOutcome> writeHeader(int fd, const WaveFileHeader& header, std::string_view failureText,
    ProgressTracker& tracker)
{
    const std::vector<std::uint8_t> bytes = header.bytes();
    errno = 0;
    if (writeFully(fd, bytes) < static_cast<std::int64_t>(bytes.size())) {
        const int error = errno;
        return skip(EssenceCacheSkipReason::ioFailure(fmt::format("{}{}", failureText, error)));
    }
    tracker.bytesProcessed += bytes.size();
    tracker.report(false);
    return std::nullopt;
}

// Copies a regular source file into a freshly created staged file.
void copyRegularFile(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    const UniqueFd in = openExternalMediaForReading(source);
    const UniqueFd out(openExclusive(destination));
    if (!out) throw std::system_error(errno, std::generic_category());
    // In the kernel first (no copy through our memory; a reflink where the
    // file system offers one); read and write from wherever it stops.
    std::uint64_t offset = 0;
    for (;;) {
        loff_t from = static_cast<loff_t>(offset);
        const ssize_t n = ::copy_file_range(in.get(), &from, out.get(), nullptr, kCopyRangeBytes, 0);
        if (n > 0) {
            offset += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // 0: the end (or a source that reports no size); < 0: not here, or failed
    }
    std::vector<std::uint8_t> buffer(kCopyChunkBytes);
    for (;;) {
        const std::size_t got = readFullyAt(in.get(), buffer, offset);
        if (got == 0) break;
        errno = 0;
        if (writeFully(out.get(), std::span(buffer.data(), got)) != static_cast<std::int64_t>(got))
            throw std::system_error(errno == 0 ? EIO : errno, std::generic_category());
        offset += got;
        if (got < buffer.size()) break;
    }
}

// Opens the staged file again to read back what was just written, which the
// page cache still holds.
UniqueFd openStagedForReading(const std::filesystem::path& path)
{
    int raw = -1;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    return UniqueFd(raw);
}

// How the `bytes` of staged 32-bit samples at `offset` of `path` are coded,
// judged from all of them. None when they cannot be read back.
std::optional<SampleCodingJudgement> judgeStagedSamples(
    const std::filesystem::path& path, std::uint64_t offset, std::uint64_t bytes, std::uint16_t channels)
{
    const UniqueFd in = openStagedForReading(path);
    if (!in)
        return std::nullopt;
    SampleCodingJudgement judgement(channels);
    std::vector<std::uint8_t> buffer(kCopyChunkBytes); // a multiple of 4
    for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
        const std::size_t got = readFullyAt(in.get(), std::span(buffer.data(), want), offset + done);
        judgement.add(std::span(buffer.data(), got));
        if (got < want)
            return std::nullopt;
        done += got;
    }
    return judgement;
}

// Where the trailing run of zero bytes of an embedded stream of
// `streamBytes` begins, looking back no further than `floor`. Reads from the
// end, so that a stream whose tail holds sound costs one chunk.
std::uint64_t trailingZerosFrom(EmbeddedEssenceSource& source, const keelson::AAFDocumentToken& token,
    std::int64_t essenceIndex, std::uint64_t streamBytes, std::uint64_t floor)
{
    constexpr std::uint64_t kChunk = 64 * 1024;
    std::uint64_t end = streamBytes;
    while (end > floor) {
        const std::uint64_t start = end - std::min(kChunk, end - floor);
        const std::vector<std::uint8_t> bytes =
            source.readEmbeddedEssence(token, essenceIndex, start, static_cast<std::uint32_t>(end - start));
        if (bytes.size() < end - start)
            return end; // what cannot be read is no proof of zeros
        for (std::uint64_t at = end; at > start; --at)
            if (bytes[at - start - 1] != 0)
                return at;
        end = start;
    }
    return floor;
}

// Makes silence of every staged floating-point sample at `offset` of `path`
// (written through `fd`) that is not sound: not a number, infinite or far
// beyond any level. False when they cannot be read back or written.
bool silenceUnsoundFloats(int fd, const std::filesystem::path& path, std::uint64_t offset, std::uint64_t bytes)
{
    const UniqueFd in = openStagedForReading(path);
    if (!in)
        return false;
    std::vector<std::uint8_t> buffer(kCopyChunkBytes); // a multiple of 4
    for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
        const std::size_t got = readFullyAt(in.get(), std::span(buffer.data(), want), offset + done);
        if (got < want)
            return false;
        bool changed = false;
        for (std::size_t i = 0; i + 4 <= got; i += 4) {
            float sample = 0;
            std::memcpy(&sample, buffer.data() + i, 4);
            if (!keelson::isFloatingPointSound(sample)) {
                std::fill_n(buffer.data() + i, 4, std::uint8_t{0});
                changed = true;
            }
        }
        if (changed) {
            const ssize_t written = ::pwrite(fd, buffer.data(), got, static_cast<off_t>(offset + done));
            if (written != static_cast<ssize_t>(got))
                return false;
        }
        done += got;
    }
    return true;
}

} // namespace

bool Cancellation::isCancelled() const { return stop.stop_requested() || progress.isCancelled(); }

std::filesystem::path stagedFileURL(const EssenceCache& cache, std::int64_t essenceIndex)
{
    return cache.directoryURL / fmt::format("essence_{:05d}.aafcache", essenceIndex);
}

std::int64_t writeFully(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    return static_cast<std::int64_t>(done);
}

EssenceCacheSkipReason missingFieldSkipReason(TimelineDescriptorRejection::Field field,
    const std::string& defaultText, const std::vector<TimelineDescriptorRejection>& rejections)
{
    const auto found = std::find_if(rejections.begin(), rejections.end(),
        [field](const TimelineDescriptorRejection& r) { return r.field == field; });
    if (found == rejections.end()) return EssenceCacheSkipReason::missingMetadata(defaultText);
    return EssenceCacheSkipReason::unsupported(fmt::format("this AAF reports {} {}, which is outside what this app can play",
        TimelineDescriptorRejection::rawValue(field), found->value));
}

std::optional<EssenceCacheSkipReason> unusableFormatSkipReason(
    const TimelineEssence& essence, const std::vector<TimelineDescriptorRejection>& rejections)
{
    using Field = TimelineDescriptorRejection::Field;
    std::vector<TimelineDescriptorRejection> unusable = unusableValues(essence, rejections);
    if (unusable.empty())
        return std::nullopt;
    const Field first = unusable.front().field;
    EssenceCacheSkipReason reason = missingFieldSkipReason(first,
        first == Field::sampleRate         ? "essence.sampleRateHz"
            : first == Field::channelCount ? "essence.channelCount"
                                           : "essence.sampleSizeBits",
        rejections);
    reason.unusableFormat = std::move(unusable);
    return reason;
}

StreamCopyOutcome copyEmbeddedStream(int fd, std::int64_t essenceIndex, const keelson::AAFDocumentToken& token,
    EmbeddedEssenceSource& source, std::uint64_t expectedBytes, bool unbounded, const Cancellation& cancellation,
    ProgressTracker& tracker)
{
    std::uint64_t readOffset = 0;
    std::uint64_t total = 0;
    // One buffer for every chunk, filled by the source in place, when the
    // source reads in place; otherwise the source's own chunk.
    const bool inPlace = source.readsInPlace();
    StreamCopyBuffer& buffer = streamCopyBuffer;
    for (;;) {
        if (cancellation.isCancelled())
            return StreamCopyOutcome::failure(skip(EssenceCacheSkipReason::ioFailure("cancelled mid-essence")));
        std::uint64_t request = kStreamChunkBytes;
        if (!unbounded) {
            if (total >= expectedBytes) return StreamCopyOutcome::ok(total);
            request = std::min(expectedBytes - total, kStreamChunkBytes);
        }
        std::vector<std::uint8_t> returned; // the chunk before goes before the next comes
        std::span<const std::uint8_t> chunk;
        try {
            if (inPlace) {
                if (buffer.size < request) {
                    buffer = {}; // the old buffer goes before the larger one comes
                    buffer.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(request));
                    buffer.size = static_cast<std::size_t>(request);
                }
                const std::size_t got = source.readEmbeddedEssenceInto(
                    token, essenceIndex, readOffset, std::span(buffer.bytes.get(), static_cast<std::size_t>(request)));
                chunk = std::span<const std::uint8_t>(
                    buffer.bytes.get(), std::min<std::size_t>(got, static_cast<std::size_t>(request)));
            } else {
                returned = source.readEmbeddedEssence(token, essenceIndex, readOffset, static_cast<std::uint32_t>(request));
                // A source that hands back more than asked must not overrun the plan.
                chunk = std::span<const std::uint8_t>(returned).first(
                    std::min<std::size_t>(returned.size(), static_cast<std::size_t>(request)));
            }
        } catch (const std::exception& error) {
            return StreamCopyOutcome::failure(skip(EssenceCacheSkipReason::bridgeFailure(error.what())));
        }
        if (chunk.empty()) return StreamCopyOutcome::ok(total);
        errno = 0;
        const std::int64_t written = writeFully(fd, chunk);
        if (written != static_cast<std::int64_t>(chunk.size()))
            return StreamCopyOutcome::failure(
                skip(EssenceCacheSkipReason::ioFailure(fmt::format("short write errno={}", int {errno}))));
        tracker.bytesProcessed += static_cast<std::uint64_t>(written);
        tracker.report(false);
        readOffset += chunk.size();
        total += static_cast<std::uint64_t>(written);
        if (chunk.size() < request) return StreamCopyOutcome::ok(total);
    }
}

void releaseStreamCopyBuffer() noexcept { streamCopyBuffer = {}; }

WriteOutcome writeRawPCMAsWave(const TimelineEssence& essence, const keelson::AAFDocumentToken& token,
    EmbeddedEssenceSource& source, const EssenceCache& cache, const Cancellation& cancellation,
    ProgressTracker& tracker, const std::vector<TimelineDescriptorRejection>& rejections)
{
    // The description is this sound's only record of its format and length.
    if (!essence.lengthSamplesPerChannel || *essence.lengthSamplesPerChannel < 1) {
        const bool zero = essence.written.lengthSamplesPerChannel == 0 || essence.lengthSamplesPerChannel == 0;
        EssenceCacheSkipReason reason = EssenceCacheSkipReason::missingMetadata(
            std::string(zero ? EssenceCacheSkipReason::lengthZero : EssenceCacheSkipReason::lengthUnsaid));
        reason.writtenLength = essence.written.lengthSamplesPerChannel;
        return skip(std::move(reason));
    }
    if (auto unusable = unusableFormatSkipReason(essence, rejections))
        return skip(std::move(*unusable));
    const std::int64_t length = *essence.lengthSamplesPerChannel;
    const std::uint16_t bits = *essence.sampleSizeBits;
    const std::uint16_t channels = *essence.channelCount;
    // The descriptor's class, sample size and layout say how the samples
    // read, and the stream's size how they lie: the record may give padded
    // samples (each in more bytes than its bits need) no BlockAlign, or one
    // of packed ones, or packed ones the BlockAlign of padded ones. Of a
    // longer stream (writers pad theirs) only the record's frames are read;
    // a shorter one ends early.
    const auto descriptor =
        describedAsPCM(essence) ? keelson::BareSampleDescriptor::pcm : keelson::BareSampleDescriptor::sound;
    std::optional<std::uint64_t> streamBytes;
    try {
        streamBytes = source.embeddedEssenceSize(token, essence.index);
    } catch (const std::exception& error) {
        return skip(EssenceCacheSkipReason::bridgeFailure(error.what()));
    }
    // Past the record's own layout, zeros say a writer padded the stream.
    std::optional<std::uint64_t> zerosFrom;
    if (const std::optional<std::int64_t> own = keelson::bareSampleBytes(bits, channels, essence.blockAlign);
        own && streamBytes) {
        std::uint64_t ownBytes = 0;
        if (!__builtin_mul_overflow(static_cast<std::uint64_t>(length),
                static_cast<std::uint64_t>(*own) * std::uint64_t {channels}, &ownBytes)
            && ownBytes < *streamBytes) {
            try {
                zerosFrom = trailingZerosFrom(source, token, essence.index, *streamBytes, ownBytes);
            } catch (const std::exception& error) {
                return skip(EssenceCacheSkipReason::bridgeFailure(error.what()));
            }
        }
    }
    const std::optional<keelson::BareSampleLayout> layout =
        keelson::bareSampleLayout(bits, channels, essence.blockAlign, length, streamBytes, zerosFrom);
    const std::optional<std::int64_t> bytes = layout ? std::optional(layout->bytesPerSample) : std::nullopt;
    const std::optional<keelson::SampleCoding> coding =
        bytes ? keelson::bareSampleCoding(descriptor, bits, *bytes) : std::nullopt;
    if (!coding)
        return skip(EssenceCacheSkipReason::unsupported(bytes && *bytes * 8 != bits
                ? fmt::format("{}-bit raw embedded PCM, each in {} bytes", bits, *bytes)
                : fmt::format("{}-bit raw embedded PCM", bits)));

    WaveFileHeader header;
    header.channelCount = channels;
    header.sampleRate = *essence.sampleRateHz;
    header.bitsPerSample = static_cast<std::uint16_t>(*bytes * 8);
    header.validBitsPerSample = bits;
    std::uint64_t byteCount = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(length), std::uint64_t {header.blockAlign()}, &byteCount))
        return skip(EssenceCacheSkipReason::unsupported(
            fmt::format("embedded PCM byte count overflow ({} frames)", length)));
    header.dataSize = byteCount;
    // Where the samples themselves do not tell (32-bit ones that are not all
    // silence), the record's word, else the rule's.
    const bool isFloat = essence.isFloat ? *essence.isFloat : *coding == keelson::SampleCoding::floatingPoint;
    header.formatTag = isFloat ? WaveFileHeader::formatIEEEFloat : WaveFileHeader::formatPCM;

    const std::filesystem::path path = stagedFileURL(cache, essence.index);
    std::optional<WriteOutcome> failure;
    const UniqueFd fd = createStagedFile(path, failure);
    if (!fd) return *failure;
    if (auto headerFailure = writeHeader(fd.get(), header, "WAVE header write failed errno=", tracker))
        return *headerFailure;

    const StreamCopyOutcome copy =
        copyEmbeddedStream(fd.get(), essence.index, token, source, byteCount, false, cancellation, tracker);
    if (const WriteOutcome* copyFailure = copy.failureOutcome()) return *copyFailure;
    const std::uint64_t total = *copy.totalRead();
    WaveFileHeader held = header;
    if (total != byteCount) {
        // A stream that ends early is staged as far as it goes, its header
        // saying so: the clips that play past it say what is missing.
        held.dataSize = total;
        held.forceRF64 = byteCount > WaveFileHeader::maxRIFFDataSize;
    }
    // 32-bit samples are floating point or integers as they sound, judged
    // from all of them; a floating-point record's samples that are not sound
    // are staged as silence, and counted.
    std::uint64_t silenced = 0;
    if (bits == 32 && *bytes == 4) {
        const std::uint64_t dataOffset = header.bytes().size();
        const std::optional<SampleCodingJudgement> judged = judgeStagedSamples(path, dataOffset, total, channels);
        if (!judged)
            return skip(EssenceCacheSkipReason::ioFailure("staged samples could not be read back"));
        switch (judged->coding()) {
        case SampleCodingJudgement::Coding::unjudged:
            break;
        case SampleCodingJudgement::Coding::integer:
            held.formatTag = WaveFileHeader::formatPCM;
            break;
        case SampleCodingJudgement::Coding::floatingPoint:
            held.formatTag = WaveFileHeader::formatIEEEFloat;
            silenced = judged->unsoundFloatCount();
            if (silenced > 0 && !silenceUnsoundFloats(fd.get(), path, dataOffset, total))
                return skip(EssenceCacheSkipReason::ioFailure(
                    fmt::format("silencing samples that are not a number failed errno={}", int {errno})));
            break;
        case SampleCodingJudgement::Coding::neither:
            return skip(EssenceCacheSkipReason::mediaUnreadable(
                "its 32-bit samples are sound neither as floating point nor as integers"));
        }
    }
    if (held.dataSize != header.dataSize || held.formatTag != header.formatTag) {
        const std::vector<std::uint8_t> headerBytes = held.bytes();
        errno = 0;
        if (::pwrite(fd.get(), headerBytes.data(), headerBytes.size(), 0) != static_cast<ssize_t>(headerBytes.size()))
            return skip(
                EssenceCacheSkipReason::ioFailure(fmt::format("WAVE header rewrite failed errno={}", int{errno})));
    }
    WriteOutcome outcome = verifyStagedFile(path, essence.index);
    if (auto* cached = std::get_if<CachedEssence>(&outcome.value)) {
        cached->silencedSamples = silenced;
        cached->unreadBytes = layout->unreadBytes;
    }
    return outcome;
}

WriteOutcome stageEmbeddedStream(const TimelineEssence& essence, const keelson::AAFDocumentToken& token,
    EmbeddedEssenceSource& source, const EssenceCache& cache, const Cancellation& cancellation,
    ProgressTracker& tracker)
{
    const std::filesystem::path path = stagedFileURL(cache, essence.index);
    std::optional<WriteOutcome> failure;
    const UniqueFd fd = createStagedFile(path, failure);
    if (!fd) return *failure;
    const StreamCopyOutcome copy = copyEmbeddedStream(fd.get(), essence.index, token, source, 0, true, cancellation,
        tracker);
    if (const WriteOutcome* copyFailure = copy.failureOutcome()) return *copyFailure;
    if (*copy.totalRead() < 12)
        return skip(EssenceCacheSkipReason::bridgeFailure("essence stream is shorter than 12 bytes"));
    return verifyStagedFile(path, essence.index);
}

WriteOutcome linkOrCopyExternal(const TimelineEssence& essence, const std::filesystem::path& sourcePath,
    const EssenceCache& cache, ProgressTracker& tracker)
{
    const std::filesystem::path path = stagedFileURL(cache, essence.index);
    ::unlink(path.c_str());
    // link() does not follow a final symbolic link of the source, and the
    // extractor hands in a resolved path.
    if (::link(sourcePath.c_str(), path.c_str()) != 0) {
        try {
            copyRegularFile(sourcePath, path);
        } catch (const std::exception& error) {
            return skip(EssenceCacheSkipReason::ioFailure("hardlink+copy failed: " + localizedDescription(error)));
        }
    }
    if (const auto size = fileSizeOf(path)) {
        tracker.bytesProcessed += *size;
        tracker.report(false);
    }
    return verifyStagedFile(path, essence.index);
}

WriteOutcome convertMXFToWave(const TimelineEssence& essence, const std::filesystem::path& sourcePath,
    const EssenceCache& cache, const Cancellation& cancellation, ProgressTracker& tracker)
{
    MXFOpAtomReader::AudioInfo info;
    if (auto described = MXFOpAtomReader::inspectDescriptor(sourcePath)) {
        info = *described;
    } else {
        try {
            info = MXFOpAtomReader::open(sourcePath);
        } catch (const std::exception& error) {
            return skip(EssenceCacheSkipReason::unsupported("MXF inspect failed: " + localizedDescription(error)));
        }
    }
    if (info.sampleRateHz < 1 || info.sampleRateHz > kHighestPlayableSampleRateHz || info.channelCount < 1 || info.channelCount > 64
        || info.bitsPerSample < 1 || info.bitsPerSample > 64)
        return skip(EssenceCacheSkipReason::unsupported(
            fmt::format("MXF descriptor outside physical limits (rate {} Hz, {} ch, {} bit)", info.sampleRateHz,
                info.channelCount, info.bitsPerSample)));

    const std::uint64_t frameBytes = std::max<std::uint64_t>(info.channelCount * (info.bitsPerSample / 8u), 1);
    const std::uint64_t declaredFrames = std::min(info.essenceByteLength / frameBytes, info.frameCount);
    // A file cut short holds fewer frames than it declares: what it holds is
    // staged, and the clips that play past it say what is missing.
    std::uint64_t frames = declaredFrames;
    if (const auto size = fileSizeOf(sourcePath)) {
        const std::uint64_t held = *size > info.essenceByteOffset ? *size - info.essenceByteOffset : 0;
        frames = std::min(frames, held / frameBytes);
    }
    const std::uint64_t dataSize = frameBytes * frames; // <= essenceByteLength

    WaveFileHeader header;
    header.formatTag = WaveFileHeader::formatPCM;
    header.channelCount = info.channelCount;
    header.sampleRate = info.sampleRateHz;
    header.bitsPerSample = info.bitsPerSample;
    header.dataSize = dataSize;

    const std::filesystem::path path = stagedFileURL(cache, essence.index);
    std::optional<WriteOutcome> failure;
    const UniqueFd fd = createStagedFile(path, failure);
    if (!fd) return *failure;
    if (auto headerFailure = writeHeader(fd.get(), header, "MXF\u2192WAVE header write failed errno=", tracker))
        return *headerFailure;

    std::uint64_t framesDone = 0;
    std::uint64_t bytesWritten = 0;
    while (framesDone < frames) {
        if (cancellation.isCancelled()) return skip(EssenceCacheSkipReason::ioFailure("cancelled mid-essence"));
        const std::uint64_t chunk = std::min(frames - framesDone, kMXFChunkFrames);
        std::vector<std::uint8_t> bytes;
        try {
            bytes = MXFOpAtomReader::readSamples(sourcePath, info, framesDone, chunk);
        } catch (const std::exception& error) {
            return skip(EssenceCacheSkipReason::ioFailure("MXF readSamples failed: " + localizedDescription(error)));
        }
        if (bytes.empty()) break;
        errno = 0;
        if (writeFully(fd.get(), bytes) != static_cast<std::int64_t>(bytes.size()))
            return skip(EssenceCacheSkipReason::ioFailure(fmt::format("MXF\u2192WAVE body write failed errno={}", int {errno})));
        tracker.bytesProcessed += bytes.size();
        tracker.report(false);
        bytesWritten += bytes.size();
        const std::uint64_t framesRead = bytes.size() / frameBytes;
        framesDone += framesRead;
        if (framesRead < chunk) break;
    }
    // The header already promised `dataSize` bytes, what the file held when
    // staging began: a file that ends earlier now must not pass as staged.
    if (framesDone < frames)
        return skip(EssenceCacheSkipReason::ioFailure(
            fmt::format("MXF essence short read: expected={} got={}", dataSize, bytesWritten)));
    WriteOutcome outcome = verifyStagedFile(path, essence.index);
    if (auto* cached = std::get_if<CachedEssence>(&outcome.value))
        cached->declaredFrameCount = declaredFrames;
    return outcome;
}

WriteOutcome verifyStagedFile(const std::filesystem::path& stagedFile, std::int64_t essenceIndex)
{
    // The staged name must hold a regular file before anything opens it: a
    // hard link made to a source swapped for a FIFO would block the open.
    struct stat st {};
    if (::lstat(stagedFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return skip(EssenceCacheSkipReason::ioFailure("libsndfile verify failed: not a regular file"));
    std::unique_ptr<AudioFile> file;
    try {
        file = AudioFile::openForReading(stagedFile);
    } catch (const std::exception& error) {
        // The staged file is the media itself (a link or a copy) or its
        // sound as read: what does not open is not sound this app can read.
        return skip(EssenceCacheSkipReason::mediaUnreadable(std::string("libsndfile verify failed: ") + error.what()));
    }
    const std::uint64_t size = fileSizeOf(stagedFile).value_or(0);

    const double rawRate = file->sampleRate();
    const double rounded = std::round(rawRate);
    if (!(rounded > -1.0 && rounded < 4294967296.0) || rounded < 1.0 || rounded > kHighestPlayableSampleRateHz)
        return skip(EssenceCacheSkipReason::unsupported(
            fmt::format("staged file reports a non-physical sample rate ({})", rawRate)));
    if (!isPlayableSampleRate(static_cast<std::int64_t>(rounded)))
        return skip(EssenceCacheSkipReason::unsupported(
            fmt::format("its sample rate {} Hz is outside what this app can play", rawRate)));
    const std::uint32_t channels = file->channelCount();
    if (channels < 1 || channels > 64)
        return skip(EssenceCacheSkipReason::unsupported(fmt::format("staged file reports {} channels", channels)));
    std::uint16_t bits = file->bitsPerSample().value_or(0);
    if (bits == 0) bits = 32;
    if (bits > 64)
        return skip(EssenceCacheSkipReason::unsupported(fmt::format("staged file reports {} bits per channel", bits)));

    CachedEssence cached;
    cached.essenceIndex = essenceIndex;
    cached.cacheURL = stagedFile;
    cached.sampleRateHz = static_cast<std::uint32_t>(rounded);
    cached.channelCount = static_cast<std::uint16_t>(channels);
    cached.bitsPerSample = bits;
    cached.floatSamples = file->isFloatEncoding();
    cached.frameCount = file->length();
    cached.byteCount = size;
    try {
        const UniqueFd fd = openExternalMediaForReading(stagedFile);
        cached.declaredFrameCount = declaredSoundFrames(fd.get()).value_or(0);
    } catch (const std::exception&) {
        // Verified a moment ago: a header that cannot be read again declares nothing.
    }
    return WriteOutcome::success(std::move(cached));
}

} // namespace turnvale::EssenceCacheExtractor
