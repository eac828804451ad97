/*
 * Loads one chosen file into a timeline: it reads the file through once, parses it, maps the
 * parsed tracks to the timeline model and returns everything as one value. What the first read
 * learned (bytes, read error, kind of file, abandonment) travels on to the failure path, which
 * uses it to decide whether the file may be inspected again and which explanation fits. The parser
 * is reached through replaceable functions, and exceptions from the parse become failed results.
 * The text helpers feed the logs, the summary and the failure reasons.
 */
#include "Turnvale/opening/AAFParserSelector.h"

#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/parse/AAFNativeParserError.h"
#include "Keelson/storage/HugePageMemory.h"
#include "Turnvale/opening/OpenFailureExplanation.h"
#include "Turnvale/opening/OpenLogLines.h"
#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/platform/SteadyClock.h"
#include "Turnvale/staging/OpenStageLog.h"
#include "Turnvale/staging/PerfLog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <memory>
#include <syslog.h>
#include <unistd.h>

namespace turnvale {

namespace {

using keelson::AAFInspectionOutcome;
using keelson::AAFOpenFailureKind;

// Also the most that is read between two stop checks and two progress calls.
constexpr std::size_t prewarmBufferBytes = 4194304;

using openlog::millisecondsSince;
using openlog::openLine;
using openlog::perfLine;

// The loader's system-log channel: category first, control characters escaped.
void systemLog(int priority, const std::string& text)
{
    // A newline in a file name becomes \x0A, so one message stays one log line. The finished text
    // is passed as the argument of a fixed "%s", so a percent sign in a name is not taken for a
    // format.
    std::string escaped;
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // count as below 0x20. As it is they pass unchanged, which keeps UTF-8 names readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            escaped += fmt::format("\\x{:02X}", byte);
        else
            escaped += c;
    }
    ::syslog(priority, "%s", ("AAFParserSelector: " + escaped).c_str());
}

// Escapes the backslash as well as the quote, so the end of the value stays unambiguous: a"b
// becomes "a\"b". Control characters other than newline, return and tab pass through here.
std::string quotedValue(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default: quoted += c; break;
        }
    }
    return quoted + "\"";
}

// Each std::get relies on kind() naming the alternative that `value` really holds; a mismatch
// would throw. A new case needs its own branch here, or it comes out as the plain "other" after
// the switch.
std::string openFailureKindValueText(const AAFOpenFailureKind& kind)
{
    switch (kind.kind()) {
    case AAFOpenFailureKind::Case::fileTooShort:
        return fmt::format("fileTooShort(bytes: {})", std::get<AAFOpenFailureKind::FileTooShort>(kind.value).bytes);
    case AAFOpenFailureKind::Case::signatureInvalid:
        return fmt::format("signatureInvalid(leadingBytes: [{}])",
                           fmt::join(std::get<AAFOpenFailureKind::SignatureInvalid>(kind.value).leadingBytes, ", "));
    case AAFOpenFailureKind::Case::byteOrderUnsupported:
        return fmt::format("byteOrderUnsupported({})", std::get<AAFOpenFailureKind::ByteOrderUnsupported>(kind.value).value);
    case AAFOpenFailureKind::Case::sectorSizeUnsupported:
        return fmt::format("sectorSizeUnsupported({})", std::get<AAFOpenFailureKind::SectorSizeUnsupported>(kind.value).size);
    case AAFOpenFailureKind::Case::miniSectorSizeUnsupported:
        return fmt::format("miniSectorSizeUnsupported({})",
                           std::get<AAFOpenFailureKind::MiniSectorSizeUnsupported>(kind.value).size);
    case AAFOpenFailureKind::Case::ioError:
        return "ioError(" + quotedValue(std::get<AAFOpenFailureKind::IoError>(kind.value).message) + ")";
    case AAFOpenFailureKind::Case::other:
        return "other(" + quotedValue(std::get<AAFOpenFailureKind::Other>(kind.value).message) + ")";
    case AAFOpenFailureKind::Case::directoryUnreadable:
        return "directoryUnreadable";
    }
    return "other";
}

// Shared by fileKindText and failedResult: the latter recognises a directory by comparing against
// this text, so both must use the same constant.
constexpr const char* directoryKindText = "a directory";

// What a path that is no regular file names, in words.
std::string fileKindText(mode_t mode)
{
    if (S_ISDIR(mode))
        return directoryKindText;
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

// The glibc call returns null for a number it does not know, hence the fallback text. EISDIR gives
// "Is a directory (errno 21)".
std::string errnoText(int errorNumber)
{
    const char* description = ::strerrordesc_np(errorNumber);
    return fmt::format("{} (errno {})", description != nullptr ? description : "Unknown error", errorNumber);
}

// Builds the result for a load that ends without a returned parse: a refused file, an abandoned
// open or a parser exception. Timeline, origin and damage keep their defaults, so a caller finds
// no document token here. `reason` goes into the message, the placeholder document and the initial
// outcome.
AAFParserSelectorResult failedResult(const std::filesystem::path& url, const std::string& reason,
                                     const AAFParserSelector::PrewarmResult& prewarm,
                                     const AAFParserSelector::ParserOperations& parser)
{
    const std::string message = "Couldn't parse this AAF.\nFile: " + url.string() + "\nReason: " + reason;
    // Stands as the outcome when no inspection runs; otherwise the inspection replaces it.
    AAFInspectionOutcome outcome {AAFInspectionOutcome::InternalFailure {reason}};
    // What is no regular file is never opened again, by the inspection either;
    // nor is the file of an abandoned open.
    const bool examine = !prewarm.notRegularFile && !prewarm.stopped;
    if (examine) {
        const double start = steadySeconds();
        outcome = parser.inspect(url);
        openLine(fmt::format("inspect parser=keelson_native duration={:.0f}ms outcome={}", millisecondsSince(start),
                             AAFParserSelector::inspectionOutcomeText(outcome)));
        // The inspection can succeed on a file whose parse threw. Its result then carries a
        // document token that nothing here passes on, so it is handed to `discard`, if the caller
        // supplied one.
        if (const auto* readable = std::get_if<AAFInspectionOutcome::Readable>(&outcome.value);
            readable && parser.discard)
            parser.discard(readable->result.documentToken);
    }

    // The order of the branches matters. A refused file comes first, then an abandoned open; both
    // skipped the inspection, so neither has a real outcome to explain. A read error comes before
    // the general explanation, which takes the byte count as evidence.
    UserFacingFailure failure;
    if (prewarm.notRegularFile) {
        // Read-error words, as a directory's read used to give (EISDIR).
        const std::string refusal = *prewarm.notRegularFile == directoryKindText
            ? errnoText(EISDIR) : "Not a regular file: " + *prewarm.notRegularFile;
        failure = UserFacingFailure::openFailed(url, message + "\nRead error: " + refusal);
    } else if (!examine) {
        // `examine` can be false here only because the open was abandoned, so the message goes out
        // without further diagnosis.
        failure = UserFacingFailure::openFailed(url, message);
    } else if (prewarm.readErrorNumber) {
        // The warm-up read failed part-way, so its byte count says nothing about
        // the file's length: explain the read failure, never "cut off" or "empty".
        const std::string errorText = message + "\nRead error: " + errnoText(*prewarm.readErrorNumber);
        failure = UserFacingFailure::openFailed(url, errorText);
        // The inspection's findings are added as diagnostic text only when there are some;
        // otherwise the failure keeps what openFailed gave it.
        const auto diagnostics = OpenFailureExplanation::outcomeDiagnostics(outcome);
        if (!diagnostics.empty())
            failure.diagnostic = OpenFailureExplanation::diagnosticText(errorText, diagnostics);
    } else {
        failure = OpenFailureExplanation::makeFailure(outcome, url, static_cast<std::int64_t>(prewarm.bytesRead), message);
    }

    AAFParserSelectorResult result;
    result.fileURL = url;
    result.status = AAFDocumentLoadStatus::failed;
    result.message = message;
    result.parsedDocument = AAFParserSelector::placeholderParsedDocument(url, reason);
    result.parserPathUsed = ParserPath::keelsonNative;
    result.failure = std::move(failure);
    return result;
}

} // namespace

// The argument is ignored because the enum has a single case. A second case needs a switch here
// and a matching line in parserPathFromRawValue, so that the two stay inverses.
std::string_view parserPathRawValue(ParserPath)
{
    return "keelson_native";
}

// Exact, case-sensitive match; an empty or different text gives nullopt rather than a default.
std::optional<ParserPath> parserPathFromRawValue(std::string_view raw)
{
    if (raw == "keelson_native")
        return ParserPath::keelsonNative;
    return std::nullopt;
}

// The unit is chosen from the exact count before rounding, and the steps are powers of 1024: 1023
// gives "1023 B", 1536 gives "1.5 KB".
std::string formatByteCount(std::uint64_t n)
{
    const auto value = static_cast<double>(n);
    if (n >= 1073741824ULL)
        return fmt::format("{:.2f} GB", value / 1073741824.0);
    if (n >= 1048576ULL)
        return fmt::format("{:.1f} MB", value / 1048576.0);
    if (n >= 1024ULL)
        return fmt::format("{:.1f} KB", value / 1024.0);
    return fmt::format("{} B", n);
}

double firstPhaseExpectedSeconds(std::uint64_t fileSizeBytes)
{
    // 5 GiB gives 6 s. The half-second floor applies below about 427 MiB and also covers an empty
    // file.
    return std::max(static_cast<double>(fileSizeBytes) / 1073741824.0 * 1.2, 0.5);
}

namespace AAFParserSelector {

// The lambdas capture nothing and look the shared parser up when called, so making the set does
// not itself touch the parser.
ParserOperations ParserOperations::shared()
{
    ParserOperations operations;
    operations.parse = [](const std::filesystem::path& url) { return keelson::AAFNativeParser::shared().parse(url); };
    operations.inspect = [](const std::filesystem::path& url) { return keelson::AAFNativeParser::shared().inspect(url); };
    operations.discard = [](const keelson::AAFDocumentToken& token) { keelson::AAFNativeParser::shared().discard(token); };
    return operations;
}

// Replaces `parse` and `inspect` with versions that carry the order, captured by value so they can
// outlive this call. `discard` stays as it was, since a token alone names the document.
ParserOperations ParserOperations::shared(std::uint64_t requestOrder)
{
    ParserOperations operations = shared();
    operations.parse = [requestOrder](const std::filesystem::path& url) {
        return keelson::AAFNativeParser::shared().parse(url, requestOrder);
    };
    operations.inspect = [requestOrder](const std::filesystem::path& url) {
        return keelson::AAFNativeParser::shared().inspect(url, requestOrder);
    };
    return operations;
}

// Reports through the fields of the result: a read error, an unsuitable kind of file or a stop
// each set their own field, and the duration is filled in on every way out.
PrewarmResult prewarm(const std::filesystem::path& url, const std::function<void(std::uint64_t)>& callback,
                      const StopQuery& shouldStop)
{
    const double start = steadySeconds();
    PrewarmResult result;
    // Non-blocking: opening a named pipe for reading would otherwise wait for
    // a writer that may never come.
    const int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A failed open is only logged. The result carries no read error and zero bytes, so load goes
    // on to the parser, whose own error then describes the trouble.
    if (fd < 0) {
        perfLine(fmt::format("openDocument prewarm: open() failed errno={}", errno));
        result.durationMilliseconds = millisecondsSince(start);
        return result;
    }
    struct stat status {};
    // Asks about the open descriptor, not the path, so the kind that is checked belongs to the
    // very file that is read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0) {
        // Saved before close(), which may overwrite errno.
        result.readErrorNumber = errno;
        ::close(fd);
        result.durationMilliseconds = millisecondsSince(start);
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.notRegularFile = fileKindText(status.st_mode);
        ::close(fd);
        result.durationMilliseconds = millisecondsSince(start);
        return result;
    }
    // Uninitialised: read() fills it, so only the pages the file needs are touched.
    const auto buffer = std::make_unique_for_overwrite<char[]>(prewarmBufferBytes);
    // The stop question comes before each read, so an abandoned open waits for one chunk at most.
    // With full reads, a 10 MiB file reports 4194304, 8388608 and 10485760 bytes; a fourth read
    // returns 0 and ends the loop.
    while (true) {
        if (shouldStop && shouldStop()) {
            result.stopped = true;
            break;
        }
        const ssize_t count = ::read(fd, buffer.get(), prewarmBufferBytes);
        if (count < 0) {
            // An interrupted read moved no data, so it is repeated, after asking the stop question
            // again.
            if (errno == EINTR)
                continue;
            // The bytes counted so far are kept beside the error; load logs both.
            result.readErrorNumber = errno;
            break;
        }
        // End of file. An empty file leaves here on the first pass, with zero bytes and no
        // callback.
        if (count == 0)
            break;
        result.bytesRead += static_cast<std::uint64_t>(count);
        if (callback)
            callback(result.bytesRead);
    }
    result.durationMilliseconds = millisecondsSince(start);
    perfLine(fmt::format("openDocument prewarm (sequential read): {:.2f}ms bytes={}", result.durationMilliseconds,
                         result.bytesRead));
    ::close(fd);
    return result;
}

// `mapping` may be null, and the two mapped counts are then left out. Reads the tracks of
// `document`, so it must be called before load releases them.
std::string openSummary(const keelson::AAFParsedDocument& document, const TimelineModelMapping* mapping,
                        std::string_view parserLabel)
{
    std::vector<std::string> lines;
    const std::string label(parserLabel);
    // A status other than "ok" gives four lines with the parser's error and no counts.
    if (document.parseStatus != "ok") {
        lines = {label + " parser: failed", label + " version: " + document.parserVersion, "File: " + document.sourceFile,
                 "Error: " + document.parseErrorMessage.value_or("no error message")};
        return fmt::format("{}", fmt::join(lines, "\n"));
    }
    std::size_t clips = 0;
    std::size_t crossfades = 0;
    for (const auto& track : document.tracks) {
        clips += track.clips.size();
        crossfades += track.crossfades.size();
    }
    // A missing composition and an empty name are treated alike. The null test comes first, so the
    // name is not read from an absent composition.
    const bool hasName = document.composition && !document.composition->name.empty();
    lines = {label + " parser: opened",
             label + " version: " + document.parserVersion,
             "File: " + document.sourceFile,
             "Composition name: " + (hasName ? document.composition->name : std::string("not available")),
             fmt::format("Audio tracks: {}", document.tracks.size()),
             fmt::format("Audio clips: {}", clips),
             fmt::format("Audio crossfades: {}", crossfades),
             fmt::format("Audio essences: {}", document.essences.size())};
    if (mapping != nullptr) {
        // Shown next to the parsed counts, so a reader can compare what was parsed with what
        // reached the timeline.
        lines.push_back(fmt::format("Mapped tracks: {}", mapping->document.tracks.size()));
        lines.push_back(fmt::format("Mapped essences: {}", mapping->document.essences.size()));
    }
    if (!document.walkerErrors.empty())
        lines.push_back(fmt::format("Walker warnings: {}", document.walkerErrors.size()));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// Short form for the log line of the inspection. Only the two cases with a cause to tell add it in
// brackets: a reason code, or the kind of open failure.
std::string inspectionOutcomeText(const AAFInspectionOutcome& outcome)
{
    switch (outcome.kind()) {
    case AAFInspectionOutcome::Case::readable:
        return "readable";
    case AAFInspectionOutcome::Case::noReadableSequence:
        return "noReadableSequence(" + std::get<AAFInspectionOutcome::NoReadableSequence>(outcome.value).facts.reason.code + ")";
    case AAFInspectionOutcome::Case::openFailed:
        return "openFailed(" + openFailureKindValueText(std::get<AAFInspectionOutcome::OpenFailed>(outcome.value).failure.kind) + ")";
    case AAFInspectionOutcome::Case::internalFailure:
        return "internalFailure";
    }
    return "internalFailure";
}

// The payload is read by position, so 0, 1 and 2 must stay in step with the order of the error's
// alternatives. A kind outside the switch falls back to the library's own description.
std::string parserErrorValueText(const keelson::AAFNativeParserError& error)
{
    const auto& payload = error.payload();
    switch (error.kind()) {
    case keelson::AAFNativeParserError::Kind::openFailed:
        return "openFailed(underlying: " + quotedValue(std::get<0>(payload).underlying) + ")";
    case keelson::AAFNativeParserError::Kind::walkerHardFailure:
        return "walkerHardFailure(reason: " + quotedValue(std::get<1>(payload).reason) + ")";
    case keelson::AAFNativeParserError::Kind::jsonBridgeFailed:
        return "jsonBridgeFailed(underlying: " + quotedValue(std::get<2>(payload).underlying)
            + ", payloadPreview: " + quotedValue(std::get<2>(payload).payloadPreview) + ")";
    }
    return error.description();
}

// Stands in where no parsed document exists. The status "error" makes openSummary take its failure
// branch, and `reason` becomes the error it prints.
keelson::AAFParsedDocument placeholderParsedDocument(const std::filesystem::path& url, const std::string& reason)
{
    keelson::AAFParsedDocument document;
    document.schemaVersion = 1;
    document.parser = "keelson_native";
    document.parserVersion = "unknown";
    document.sourceFile = url.string();
    // No size is passed in; -1 cannot be mistaken for the size of an empty file.
    document.sourceSizeBytes = -1;
    document.parseStatus = "error";
    document.parseErrorMessage = reason;
    document.parseDurationMs = 0;
    return document;
}

// Runs prewarm, parse, mapping and summary in that order on the calling thread. A refused file, an
// abandoned open and a parser exception leave early through failedResult; a read error alone does
// not. `progress` and `shouldStop` may both be empty.
AAFParserSelectorResult load(const std::filesystem::path& url, const ProgressCallback& progress,
                             const ParserOperations& parser, const StopQuery& shouldStop)
{
    // The timeline mapped from a large turnover fills megabytes of this
    // thread's heap: fault it in by huge pages rather than 4 KiB at a time.
    keelson::adviseHugePagesForThreadHeap();
    const std::string fileName = url.filename().string();
    // Stays empty without a progress callback, and prewarm tests for that. Capturing `progress` by
    // reference is enough because prewarm has finished with it when it returns.
    std::function<void(std::uint64_t)> forwarder;
    if (progress)
        forwarder = [&progress](std::uint64_t total) { progress(LoaderProgress::readingFile(total)); };
    const PrewarmResult warm = prewarm(url, forwarder, shouldStop);
    // In MiB per second: 100 MiB in 500 ms gives 200. A zero duration gives 0 instead of a
    // division by zero.
    const double throughput = warm.durationMilliseconds > 0
        ? (static_cast<double>(warm.bytesRead) / 1048576.0) / (warm.durationMilliseconds / 1000.0) : 0.0;
    openLine(fmt::format("prewarm file={} size={} duration={:.0f}ms throughput={:.0f} MB/s", fileName,
                         formatByteCount(warm.bytesRead), warm.durationMilliseconds, throughput));
    // The load carries on: the parser still gets its try, and the error number is used only if
    // that fails too.
    if (warm.readErrorNumber)
        openLine(fmt::format("prewarm read failed file={} after={}: {}", fileName, warm.bytesRead, errnoText(*warm.readErrorNumber)));
    if (warm.notRegularFile) {
        // Refused before anything was read: neither the parse nor the
        // inspection opens it again.
        const std::string reason = "not a regular file: " + *warm.notRegularFile;
        openLine("prewarm refused file=" + fileName + ": " + reason);
        return failedResult(url, reason, warm, parser);
    }
    // Asked once more because the open may be abandoned after the last read, when prewarm no
    // longer looks.
    if (warm.stopped || (shouldStop && shouldStop())) {
        // Abandoned: nobody reads this result, so nothing more is parsed.
        openLine("prewarm stopped file=" + fileName + ": the open was abandoned");
        // `warm` is const, so a copy carries the flag. Without it, an open abandoned just after
        // the read would still be inspected by failedResult.
        PrewarmResult stopped = warm;
        stopped.stopped = true;
        return failedResult(url, "the open was abandoned", stopped, parser);
    }
    if (progress)
        progress(LoaderProgress::buildingTimeline());

    systemLog(LOG_INFO, "dispatch parser=keelson_native file=" + fileName);
    openLine("dispatch parser=keelson_native file=" + fileName);

    const double parseStart = steadySeconds();
    keelson::AAFNativeParseResult parsed;
    // Whatever the parse throws ends as a failed result. The library's own error is written out
    // with its case and labels; other exceptions get the prefix "untyped:", so the reason shows
    // which kind it was.
    try {
        parsed = parser.parse(url);
    } catch (const keelson::AAFNativeParserError& error) {
        const std::string reason = parserErrorValueText(error);
        systemLog(LOG_ERR, "keelson-native parser failed for " + fileName + ": " + reason);
        openLine(fmt::format("parser=keelson_native FAILED after {:.0f}ms: {}", millisecondsSince(parseStart), reason));
        return failedResult(url, reason, warm, parser);
    } catch (const std::exception& error) {
        systemLog(LOG_ERR, "keelson-native parser threw untyped error for " + fileName + ": " + error.what());
        openLine(fmt::format("parser=keelson_native THREW UNTYPED after {:.0f}ms: {}", millisecondsSince(parseStart), error.what()));
        return failedResult(url, std::string("untyped: ") + error.what(), warm, parser);
    } catch (...) {
        systemLog(LOG_ERR, "keelson-native parser threw untyped error for " + fileName + ": unknown error");
        openLine(fmt::format("parser=keelson_native THREW UNTYPED after {:.0f}ms: unknown error", millisecondsSince(parseStart)));
        return failedResult(url, "untyped: unknown error", warm, parser);
    }
    const double parseMilliseconds = millisecondsSince(parseStart);
    // Uses the byte count of the warm-up read, not a figure from the parser, so after a partial
    // read it covers only those bytes.
    const double parseThroughput = parseMilliseconds > 0
        ? (static_cast<double>(warm.bytesRead) / 1048576.0) / (parseMilliseconds / 1000.0) : 0.0;
    openLine(fmt::format("parse parser=keelson_native duration={:.0f}ms tracks={} essences={} throughput={:.0f} MB/s",
                         parseMilliseconds, parsed.document.tracks.size(), parsed.document.essences.size(), parseThroughput));

    // The parser can also return normally with another status. Nothing is mapped then and the
    // result is marked failed, but `failure` stays empty, while message, damage and origin are
    // still filled in.
    const bool opened = parsed.document.parseStatus == "ok";
    const double mapStart = steadySeconds();
    std::optional<TimelineModelMapping> mapping;
    if (opened)
        mapping = mapParsedDocument(parsed.document, url);
    // Logged even when nothing was mapped; the time is then close to zero.
    logOpenStage("map", millisecondsSince(mapStart));

    AAFParserSelectorResult result;
    result.fileURL = url;
    result.status = opened ? AAFDocumentLoadStatus::opened : AAFDocumentLoadStatus::failed;
    // Must come before the moves and the release of the tracks below: it counts the parsed tracks
    // and clips as well as the mapped ones. The damage on the next line also reads the parsed
    // document while it is whole.
    result.message = openSummary(parsed.document, mapping ? &*mapping : nullptr, "keelson-native");
    result.damage = OpenDamage::fromParse(parsed.document.diagnostics, parsed.document.compositions);
    if (mapping) {
        // Moving the members out leaves the optional itself engaged, so the second test of
        // `mapping` below still holds.
        result.timelineDocument = std::move(mapping->document);
        result.mappingWarnings = std::move(mapping->warnings);
        result.descriptorRejections = std::move(mapping->rejections);
    }
    result.parserPathUsed = ParserPath::keelsonNative;
    // Set whatever the parse status, so the token is there for a failed document too.
    result.origin = AAFParserOrigin {parsed.documentToken};
    // Swapping with an empty vector gives the storage back, where clear() would keep its capacity.
    // Without a mapping the tracks stay in the parsed document, as nothing else holds them.
    if (mapping) {
        // The timeline holds the clips now; the parsed tracks are megabytes
        // that would stay resident for the whole open otherwise. Freed here,
        // on the thread whose heap holds them.
        std::vector<keelson::AAFParsedTrack>().swap(parsed.document.tracks);
    }
    // Moved last, after the steps that read it.
    result.parsedDocument = std::move(parsed.document);
    return result;
}

} // namespace AAFParserSelector

} // namespace turnvale
