#pragma once

#include "Keelson/parse/AAFDocumentToken.h"
#include "Keelson/parse/AAFInspectionOutcome.h"
#include "Keelson/parse/AAFNativeParseResult.h"
#include "Keelson/parse/AAFNativeParserError.h"
#include "Keelson/parse/AAFParsedDocument.h"
#include "Turnvale/opening/OpenDamage.h"
#include "Turnvale/opening/UserFacingFailure.h"
#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

enum class AAFDocumentLoadStatus { opened, failed };

// The parser that produced a document; one case, raw value "keelson_native".
enum class ParserPath { keelsonNative };
std::string_view parserPathRawValue(ParserPath path);
std::optional<ParserPath> parserPathFromRawValue(std::string_view raw);

// Where staging reads embedded essence: the token under which the shared
// parser keeps the parsed document open.
struct AAFParserOrigin {
    keelson::AAFDocumentToken token; // keelsonNative
    bool operator==(const AAFParserOrigin&) const = default;
};

struct LoaderProgress {
    enum class Kind { readingFile, buildingTimeline };
    Kind kind = Kind::buildingTimeline;
    std::uint64_t bytesRead = 0; // readingFile: running total

    static LoaderProgress readingFile(std::uint64_t bytes) { return {Kind::readingFile, bytes}; }
    static LoaderProgress buildingTimeline() { return {Kind::buildingTimeline, 0}; }
    bool operator==(const LoaderProgress&) const = default;
};

// What loading one chosen file gave. Plain value.
struct AAFParserSelectorResult {
    std::filesystem::path fileURL;
    AAFDocumentLoadStatus status = AAFDocumentLoadStatus::failed;
    std::string message;
    std::optional<TimelineDocument> timelineDocument; // present exactly when opened
    std::vector<std::string> mappingWarnings;
    std::vector<TimelineDescriptorRejection> descriptorRejections;
    keelson::AAFParsedDocument parsedDocument; // without its tracks once they are mapped
    ParserPath parserPathUsed = ParserPath::keelsonNative;
    std::optional<AAFParserOrigin> origin;     // whenever the parse returned
    std::optional<UserFacingFailure> failure;  // after a parse that threw
    OpenDamage damage;
};

// "%.2f GB", "%.1f MB", "%.1f KB" or "<n> B".
std::string formatByteCount(std::uint64_t bytes);
// Expected duration of the prewarm: 1.2 s per GiB, at least 0.5 s.
double firstPhaseExpectedSeconds(std::uint64_t fileSizeBytes);

// The document loader: prewarm read, parse with the shared parser, mapping to
// the timeline model, summary; explains a file that will not parse. Never
// throws, never touches the user interface. Runs on a background thread; the
// progress callback is called from that thread.
namespace AAFParserSelector {

using ProgressCallback = std::function<void(const LoaderProgress&)>;
using InspectOperation = std::function<keelson::AAFInspectionOutcome(const std::filesystem::path&)>;

// The parser operations the loader uses; the shared parser's by default.
struct ParserOperations {
    std::function<keelson::AAFNativeParseResult(const std::filesystem::path&)> parse; // throws
    InspectOperation inspect;
    std::function<void(const keelson::AAFDocumentToken&)> discard;

    static ParserOperations shared();
    // The shared parser's, for one open that claimed `requestOrder` when it
    // started: its document is never cached over a later open's.
    static ParserOperations shared(std::uint64_t requestOrder);
};

// Asked between the loader's steps: true once the open is abandoned, so the
// rest of the work (reading, parsing) is skipped. Any thread.
using StopQuery = std::function<bool()>;

struct PrewarmResult {
    std::uint64_t bytesRead = 0;
    double durationMilliseconds = 0;
    // Set when a read failed part-way: the count is then not the file's size.
    std::optional<int> readErrorNumber;
    // Set when the path names something other than a regular file (a folder,
    // a named pipe, a device, a socket): nothing was read. What it is, in words.
    std::optional<std::string> notRegularFile;
    // The open was abandoned while reading.
    bool stopped = false;
};

AAFParserSelectorResult load(const std::filesystem::path& url, const ProgressCallback& progress,
                             const ParserOperations& parser = ParserOperations::shared(),
                             const StopQuery& shouldStop = {});
// Reads the whole file once in 4 MiB chunks (EINTR retried), calling back with
// the running total after every chunk. Opens without blocking and reads only a
// regular file: a named pipe or a device would block the read for good.
// Blocking on the file's own reads; stops early when `shouldStop` says so.
PrewarmResult prewarm(const std::filesystem::path& url, const std::function<void(std::uint64_t)>& callback,
                      const StopQuery& shouldStop = {});
std::string openSummary(const keelson::AAFParsedDocument& document, const TimelineModelMapping* mapping,
                        std::string_view parserLabel);
std::string inspectionOutcomeText(const keelson::AAFInspectionOutcome& outcome);
// The library's error written as a value: case(label: "text", ...).
std::string parserErrorValueText(const keelson::AAFNativeParserError& error);
keelson::AAFParsedDocument placeholderParsedDocument(const std::filesystem::path& url, const std::string& reason);

} // namespace AAFParserSelector

} // namespace turnvale
