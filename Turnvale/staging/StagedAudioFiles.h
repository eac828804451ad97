#pragma once

#include "Turnvale/staging/EssenceCacheExtractor.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace turnvale {

// The writers of a staging folder's audio files. Each creates one file named
// by the essence index (mode 0600, O_EXCL after unlinking whatever had the
// name, so a hard-linked source behind an old name is never truncated), never
// throws, and ends by verifying the file with libsndfile. A failed essence
// leaves its partial file for the cache's disposal. Staging task only.
namespace EssenceCacheExtractor {

// Whether the run's task or the user cancelled.
struct Cancellation {
    const StagingProgress& progress;
    std::stop_token stop;
    bool isCancelled() const;
};

// <cache folder>/essence_%05d.aafcache
std::filesystem::path stagedFileURL(const EssenceCache& cache, std::int64_t essenceIndex);

// Embedded raw PCM: a WAVE header, then the embedded bytes unchanged.
WriteOutcome writeRawPCMAsWave(const TimelineEssence& essence, const keelson::AAFDocumentToken& token,
    EmbeddedEssenceSource& source, const EssenceCache& cache, const Cancellation& cancellation,
    ProgressTracker& tracker, const std::vector<TimelineDescriptorRejection>& rejections);

// Embedded WAVE or AIFC stream, copied unchanged.
WriteOutcome stageEmbeddedStream(const TimelineEssence& essence, const keelson::AAFDocumentToken& token,
    EmbeddedEssenceSource& source, const EssenceCache& cache, const Cancellation& cancellation,
    ProgressTracker& tracker);

// Copies the embedded stream to `fd` in chunks of at most 16 MiB; bounded by
// `expectedBytes` unless `unbounded`. A source that reads in place fills one
// buffer of the calling thread's, kept for the next copy until
// releaseStreamCopyBuffer.
StreamCopyOutcome copyEmbeddedStream(int fd, std::int64_t essenceIndex, const keelson::AAFDocumentToken& token,
    EmbeddedEssenceSource& source, std::uint64_t expectedBytes, bool unbounded, const Cancellation& cancellation,
    ProgressTracker& tracker);

// Frees the calling thread's copy buffer; a staging run calls it when it ends.
void releaseStreamCopyBuffer() noexcept;

// Linked WAV/AIFF/AIFC: a hard link, else a copy.
WriteOutcome linkOrCopyExternal(const TimelineEssence& essence, const std::filesystem::path& sourcePath,
    const EssenceCache& cache, ProgressTracker& tracker);

// Linked MXF OP-Atom audio, rewritten as WAVE in chunks of at most 1,048,576
// frames. Ending short of the planned frames is a skip.
WriteOutcome convertMXFToWave(const TimelineEssence& essence, const std::filesystem::path& sourcePath,
    const EssenceCache& cache, const Cancellation& cancellation, ProgressTracker& tracker);

// Opens the staged file with libsndfile and describes it as a CachedEssence.
WriteOutcome verifyStagedFile(const std::filesystem::path& stagedFile, std::int64_t essenceIndex);

// The rejection of `field` among the essence's rejections as an unsupported
// reason, else missingMetadata with `defaultText`.
EssenceCacheSkipReason missingFieldSkipReason(TimelineDescriptorRejection::Field field,
    const std::string& defaultText, const std::vector<TimelineDescriptorRejection>& rejections);

// Why raw embedded sound whose description gives no usable sample rate,
// channel count or sample size cannot be staged: missingFieldSkipReason of the
// first such value, carrying every one (unusableValues); none when all can be
// used.
std::optional<EssenceCacheSkipReason> unusableFormatSkipReason(
    const TimelineEssence& essence, const std::vector<TimelineDescriptorRejection>& rejections);

// Writes until done, retrying EINTR; answers the bytes written (compare with
// the buffer's size; errno holds the cause of a shortfall).
std::int64_t writeFully(int fd, std::span<const std::uint8_t> bytes);

} // namespace EssenceCacheExtractor

} // namespace turnvale
