#pragma once

#include "Keelson/parse/AAFDocumentToken.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/staging/CachedEssence.h"
#include "Turnvale/staging/EssenceCacheSkipReason.h"
#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "Turnvale/timeline-model/TimelineDocument.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace turnvale {

class EmbeddedEssenceSource;
class EssenceCache;
class StagingProgress;

struct EssenceCacheExtractionResult {
    std::int64_t essenceCount = 0;
    std::int64_t cachedEssenceCount = 0;  // entries in the cache at the end
    std::int64_t skippedEssenceCount = 0; // skip reasons in the cache at the end
    std::uint64_t totalBytesWritten = 0;  // wraps modulo 2^64
    double elapsedSeconds = 0;            // from just after activation

    bool operator==(const EssenceCacheExtractionResult&) const = default;
};

// Why a whole staging run ended without a result. The caller (opening) words
// it for the user; description() is for logs.
class EssenceCacheExtractionError final : public std::exception {
public:
    enum class Kind { directoryCreationFailed, cancelled };

    static EssenceCacheExtractionError directoryCreationFailed(std::string activationError)
    {
        return EssenceCacheExtractionError(Kind::directoryCreationFailed, std::move(activationError));
    }
    static EssenceCacheExtractionError cancelled() { return EssenceCacheExtractionError(Kind::cancelled, {}); }

    Kind kind() const { return kind_; }
    // directoryCreationFailed: the activation error's description.
    const std::string& detail() const { return detail_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    EssenceCacheExtractionError(Kind kind, std::string detail)
        : kind_(kind), detail_(std::move(detail)),
          description_(kind == Kind::cancelled ? std::string("cancelled") : "directoryCreationFailed(" + detail_ + ")")
    {
    }

    Kind kind_;
    std::string detail_;
    std::string description_;
};

struct ExtractorProgressTick {
    std::uint64_t bytesProcessed = 0;
    std::uint64_t bytesTotal = 0;
    double throughputBytesPerSecond = 0;

    bool operator==(const ExtractorProgressTick&) const = default;
};

// Stages every essence of an opened document into its cache's folder. No
// instances: all state lives in the cache, the caller's progress object and
// one ProgressTracker per run.
namespace EssenceCacheExtractor {

using ProgressCallback = std::function<void(const ExtractorProgressTick&)>;

// One run's byte counter and its throttled ticks. Staging task only.
class ProgressTracker final {
public:
    using Clock = std::function<double()>;

    ProgressTracker(std::uint64_t bytesTotal, ProgressCallback onProgress, Clock clock = steadySeconds);

    // Delivers a tick when forced or when at least 0.1 s passed since the last.
    void report(bool force);

    const std::uint64_t bytesTotal;
    std::uint64_t bytesProcessed = 0; // the writers add to it

private:
    ProgressCallback onProgress_;
    Clock clock_;
    double lastEmitTime_ = 0;
    std::uint64_t lastEmitBytes_ = 0;
};

// What a writer produced: the verified staged essence, or why it was skipped.
struct WriteOutcome {
    std::variant<CachedEssence, EssenceCacheSkipReason> value;

    static WriteOutcome success(CachedEssence essence) { return {std::move(essence)}; }
    static WriteOutcome skipped(EssenceCacheSkipReason reason) { return {std::move(reason)}; }
    const CachedEssence* cached() const { return std::get_if<CachedEssence>(&value); }
    const EssenceCacheSkipReason* skipReason() const { return std::get_if<EssenceCacheSkipReason>(&value); }

    bool operator==(const WriteOutcome&) const = default;
};

// The bytes copied from an embedded stream, or the writer's (skipped) outcome.
struct StreamCopyOutcome {
    std::variant<std::uint64_t, WriteOutcome> value;

    static StreamCopyOutcome ok(std::uint64_t totalRead) { return {totalRead}; }
    static StreamCopyOutcome failure(WriteOutcome outcome) { return {std::move(outcome)}; }
    const std::uint64_t* totalRead() const { return std::get_if<std::uint64_t>(&value); }
    const WriteOutcome* failureOutcome() const { return std::get_if<WriteOutcome>(&value); }
};

// Sum of length x block align over the essences that state all three figures;
// an essence whose product overflows adds nothing; the sum wraps.
std::uint64_t estimatedTotalBytes(const std::vector<TimelineEssence>& essences);

// Pairs grouped by essence index, each group in input order.
std::map<std::int64_t, std::vector<std::pair<std::int64_t, TimelineDescriptorRejection>>> groupRejectionsByEssence(
    const std::vector<std::pair<std::int64_t, TimelineDescriptorRejection>>& pairs);

// Activates `cache` and stages every essence, one at a time, on the calling
// (background) thread. Embedded essence is read through `embeddedSource` with
// `documentToken`; without either, embedded essences are skipped. Throws
// EssenceCacheExtractionError when the folder cannot be activated or the run
// is cancelled (through `stop` or `progress`); what was staged stays in the
// cache either way. Logs the "stage" open-stage line on every way out.
EssenceCacheExtractionResult extractAll(const TimelineDocument& document, EssenceCache& cache,
    StagingProgress& progress, ProgressCallback onProgress,
    const std::optional<keelson::AAFDocumentToken>& documentToken,
    const std::vector<TimelineDescriptorRejection>& descriptorRejections, EmbeddedEssenceSource* embeddedSource,
    std::stop_token stop = {});

} // namespace EssenceCacheExtractor

} // namespace turnvale
