/*
 * Turns the outcome of inspecting an AAF that did not open into a title, message, suggestion and
 * technical details for the user. makeFailure is the entry point: it has shape reduce the outcome
 * and the file's byte count to one kind of failure, then picks the wording for that kind. shape
 * decides from the failure kind, the recorded diagnostic codes and, for a wrong signature, the
 * leading bytes of the file. The diagnostics also go word for word into the details, whatever kind
 * was chosen. The only shared data are constant tables, so no call depends on an earlier one.
 */
#include "Turnvale/opening/OpenFailureExplanation.h"

#include "Turnvale/opening/OpenDamage.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace turnvale::OpenFailureExplanation {

namespace {

using keelson::AAFInspectionOutcome;
using keelson::AAFOpenFailureKind;

// Reduces the diagnostics to their codes. Duplicates and the order of recording are lost, so the
// tests built on this set can only ask whether a code occurred.
std::set<std::string> codesOf(const std::vector<keelson::AAFParsedDiagnostic>& diagnostics)
{
    std::set<std::string> codes;
    for (const auto& diagnostic : diagnostics)
        codes.insert(diagnostic.code);
    return codes;
}

bool sharesTruncationCode(const std::set<std::string>& codes)
{
    return std::any_of(codes.begin(), codes.end(), [](const std::string& code) { return truncationCodes().contains(code); });
}

// The size test has to come first, because std::equal reads as many bytes as the prefix has; a
// shorter input gives false.
bool startsWithBytes(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Bytes that are not valid UTF-8 become replacement characters and do not fail, so arbitrary
// binary data may be passed.
QString decodedUtf8(const std::uint8_t* data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Absent, empty and all-blank text all come back as an empty string, so callers need a single
// test.
std::string trimmedSpacesAndTabs(const std::optional<std::string>& text)
{
    if (!text)
        return {};
    const auto first = text->find_first_not_of(" \t");
    // Without this return substr would be called with npos as its start and throw.
    if (first == std::string::npos)
        return {};
    const auto last = text->find_last_not_of(" \t");
    // For two spaces, "Ab" and one space, first is 2 and last is 3, so 2 characters are kept.
    return text->substr(first, last - first + 1);
}

// Used for truncated and for empty files, as an interrupted export or copy can leave either.
const std::string sameAsTruncatedSuggestion =
    "Re-export it from your editing system, or copy the original again \u2014 an export that was interrupted, or a copy "
    "that never finished, looks exactly like this.";

} // namespace

// The codes that count as a file cut short. One of them is enough for shape to report truncation,
// ahead of the corruption phrases. The set is built on the first call and lives to the end of the
// program, so the reference stays valid.
const std::set<std::string>& truncationCodes()
{
    static const std::set<std::string> codes {"file.too_short", "container.fat_truncated",
                                              "container.directory_truncated", "container.chain_truncated"};
    return codes;
}

std::optional<std::string> containerCodeText(const std::set<std::string>& codes)
{
    // A vector and not a map, because the order is the priority. If both container.directory_empty
    // and dictionary.definition_unreadable were recorded, the user reads that the directory is
    // empty.
    static const std::vector<std::pair<std::string, std::string>> table {
        {"container.chain_cycle", "its internal structure loops back on itself"},
        {"container.directory_empty", "its directory is empty"},
        {"header.required_object_unreadable", "its main header can\u2019t be read"},
        {"dictionary.definition_unreadable", "its internal dictionary can\u2019t be read"},
        {"container.stream_size_clamped", "part of it is smaller than it claims to be"},
    };
    for (const auto& [code, phrase] : table) {
        if (codes.contains(code))
            return phrase;
    }
    return std::nullopt;
}

// Compares as unsigned bytes, so the result does not depend on whether char is signed. An input
// shorter than the text gives false.
bool startsWithText(const std::vector<std::uint8_t>& bytes, std::string_view text)
{
    return bytes.size() >= text.size()
        && std::equal(text.begin(), text.end(), bytes.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// Names what the leading bytes look like, or nothing when no test matches. The order of the tests
// matters: a PDF header or "RIFF" may consist of printable characters throughout and would pass as
// plain text if that test came earlier.
std::optional<std::string> looksLike(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty())
        return std::nullopt;
    // all_of is true for an empty range, so the empty input has to be returned before this test.
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
        return "blank data (all zeros)";
    if (startsWithBytes(bytes, {0x50, 0x4B, 0x03, 0x04}) || startsWithBytes(bytes, {0x50, 0x4B, 0x05, 0x06})
        || startsWithBytes(bytes, {0x50, 0x4B, 0x07, 0x08}))
        return "a ZIP archive";
    if (startsWithBytes(bytes, {0x06, 0x0E, 0x2B, 0x34}))
        return "an MXF file";
    if (startsWithText(bytes, "RIFF"))
        return "a WAVE or AVI media file";
    if (startsWithText(bytes, "FORM"))
        return "an AIFF audio file";
    // The type of a QuickTime or MP4 box follows its four-byte size, so bytes 4 to 7 are compared
    // and at least 8 must be present.
    if (bytes.size() >= 8) {
        const QString box = decodedUtf8(bytes.data() + 4, 4);
        for (const char* type : {"ftyp", "moov", "mdat", "wide", "free", "skip"}) {
            if (box == QLatin1String(type))
                return "a QuickTime or MP4 movie";
        }
    }
    if (startsWithBytes(bytes, {0xA4, 0x43, 0x4D, 0xA5}) || startsWithText(bytes, "OMFI"))
        return "an OMF file";
    if (startsWithText(bytes, "%PDF"))
        return "a PDF";
    if (startsWithText(bytes, "SQLite"))
        return "a database file";

    // A UTF-8 byte order mark is skipped, or its bytes would hide a leading "<" and fail the
    // plain-text test below. Leading white space is trimmed for the markup tests as well.
    std::size_t offset = startsWithBytes(bytes, {0xEF, 0xBB, 0xBF}) ? 3 : 0;
    const QString text = decodedUtf8(bytes.data() + offset, bytes.size() - offset).trimmed();
    const QString lower = text.toLower();
    // Has to come before the test for a lone "<", which would match all of these. The XML
    // declaration is compared as written, while doctype and html tags match in any case.
    if (text.startsWith(QLatin1String("<?xml")) || lower.startsWith(QLatin1String("<!doctype"))
        || lower.startsWith(QLatin1String("<html")))
        return "XML or HTML, not an AAF";
    if (text.startsWith(QLatin1Char('<')))
        return "XML";
    if (text.startsWith(QLatin1String("{\\rtf")))
        return "a rich-text document";
    // Accepts printable ASCII, tab, line feed and carriage return only. One accented letter in
    // UTF-8, such as the é in "Café", has bytes above 0x7E, so the text is not called plain.
    const bool plain = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end(), [](std::uint8_t b) {
        return (b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D;
    });
    if (plain)
        return "plain text";
    return std::nullopt;
}

// Uses steps of 1024 and more decimals for larger units: 1536 gives "2 KB" because 1.5 is rounded
// up, 1572864 gives "1.5 MB". The unit is chosen before rounding, so 1048575 reads "1024 KB".
std::string byteCountText(std::int64_t n)
{
    if (n <= 0)
        return fmt::format("{} bytes", n);
    if (n == 1)
        return "1 byte";
    if (n < 1024)
        return fmt::format("{} bytes", n);
    if (n < 1048576)
        return fmt::format("{} KB", static_cast<std::int64_t>(std::round(static_cast<double>(n) / 1024.0)));
    if (n < 1073741824)
        return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
    return fmt::format("{:.2f} GB", static_cast<double>(n) / 1073741824.0);
}

// A writer is known only for an outcome without a readable sequence; other outcomes give none. The
// last identification is used, and a version without a product name is not reported.
std::optional<std::string> writerName(const AAFInspectionOutcome& outcome)
{
    const auto* facts = std::get_if<AAFInspectionOutcome::NoReadableSequence>(&outcome.value);
    if (facts == nullptr || facts->facts.identifications.empty())
        return std::nullopt;
    const auto& last = facts->facts.identifications.back();
    const std::string product = trimmedSpacesAndTabs(last.productName);
    if (product.empty())
        return std::nullopt;
    const std::string version = trimmedSpacesAndTabs(last.productVersionString);
    return version.empty() ? product : product + " " + version;
}

// The sentence brings its own leading space, so callers append it straight after a full stop, and
// an unknown writer leaves no gap.
std::string writerPhrase(const std::optional<std::string>& name)
{
    return name ? " It was written by " + *name + "." : std::string();
}

// Puts the recorded diagnostics under the error text with their number, as in "Recorded while
// reading (3):". Each goes through OpenDiagnostic::line, so failed and damaged files show their
// details in the same format.
std::string diagnosticText(std::string_view errorText, const std::vector<keelson::AAFParsedDiagnostic>& diagnostics)
{
    std::string text = QString::fromUtf8(errorText.data(), static_cast<qsizetype>(errorText.size())).trimmed().toStdString();
    if (!diagnostics.empty()) {
        text += fmt::format("\n\nRecorded while reading ({}):", diagnostics.size());
        for (const auto& diagnostic : diagnostics)
            text += "\n" + OpenDiagnostic {diagnostic.code, diagnostic.at, diagnostic.message, diagnostic.detail}.line();
    }
    return text;
}

// Each case keeps its diagnostics in another place, and an internal failure yields an empty list.
// The list is returned by value, so it does not depend on the outcome's lifetime.
std::vector<keelson::AAFParsedDiagnostic> outcomeDiagnostics(const AAFInspectionOutcome& outcome)
{
    switch (outcome.kind()) {
    case AAFInspectionOutcome::Case::readable:
        return std::get<AAFInspectionOutcome::Readable>(outcome.value).result.document.diagnostics;
    case AAFInspectionOutcome::Case::noReadableSequence:
        return std::get<AAFInspectionOutcome::NoReadableSequence>(outcome.value).facts.diagnostics;
    case AAFInspectionOutcome::Case::openFailed:
        return std::get<AAFInspectionOutcome::OpenFailed>(outcome.value).failure.diagnostics;
    case AAFInspectionOutcome::Case::internalFailure:
        break;
    }
    return {};
}

// Picks one explanation, and the first match wins. Truncation is tested before the container
// phrases, because the damage they describe can be recorded for a cut-off file too, and the advice
// differs: copying again may help a truncated file but not a corrupted one.
Shape shape(const AAFInspectionOutcome& outcome, std::int64_t byteCount)
{
    switch (outcome.kind()) {
    case AAFInspectionOutcome::Case::readable:
        return Shape::unknownLimitation();
    case AAFInspectionOutcome::Case::internalFailure:
        return Shape::appOwn();
    case AAFInspectionOutcome::Case::noReadableSequence: {
        const auto& facts = std::get<AAFInspectionOutcome::NoReadableSequence>(outcome.value).facts;
        const std::set<std::string> codes = codesOf(facts.diagnostics);
        // A negative size in the facts means it was not determined, and the caller's byte count
        // stands in for it. A size of 0 is kept and leads to the empty shape.
        const std::int64_t size = facts.sourceSizeBytes < 0 ? byteCount : facts.sourceSizeBytes;
        if (sharesTruncationCode(codes))
            return size == 0 ? Shape::empty() : Shape::truncated(size);
        if (const auto phrase = containerCodeText(codes))
            return Shape::corrupted(*phrase);
        // This looks at the reason alone, while the next test accepts its code from either the
        // reason or the diagnostics.
        if (facts.reason.code == "property.index_unreadable")
            return Shape::corrupted("the index that lists its sequences can\u2019t be read");
        if (codes.contains("sequence.none_found") || facts.reason.code == "sequence.none_found")
            return Shape::noSequence(static_cast<std::int64_t>(facts.essences.size()));
        return Shape::unknownLimitation();
    }
    case AAFInspectionOutcome::Case::openFailed:
        break;
    }
    // The other three cases have returned above, so the outcome holds OpenFailed here and std::get
    // finds it.
    const auto& failure = std::get<AAFInspectionOutcome::OpenFailed>(outcome.value).failure;
    const std::set<std::string> codes = codesOf(failure.diagnostics);
    switch (failure.kind.kind()) {
    case AAFOpenFailureKind::Case::fileTooShort: {
        const std::int64_t bytes = std::get<AAFOpenFailureKind::FileTooShort>(failure.kind.value).bytes;
        return bytes == 0 ? Shape::empty() : Shape::truncated(bytes);
    }
    case AAFOpenFailureKind::Case::signatureInvalid: {
        const auto& leading = std::get<AAFOpenFailureKind::SignatureInvalid>(failure.kind.value).leadingBytes;
        // all_of is also true when there are no leading bytes, hence the size test below. Eight
        // zero bytes with a byte count of 0 mean an empty file; the same bytes from a file with
        // content go to looksLike and are reported as blank data.
        const bool allZero = std::all_of(leading.begin(), leading.end(), [](std::uint8_t b) { return b == 0; });
        if (allZero && leading.size() >= 8 && byteCount == 0)
            return Shape::empty();
        return Shape::notAnAAF(looksLike(leading));
    }
    case AAFOpenFailureKind::Case::byteOrderUnsupported:
        // Padded to four hexadecimal digits, so a value of 255 is shown as 0x00FF.
        return Shape::unsupportedContainer(
            "a byte order", fmt::format("0x{:04X}", std::get<AAFOpenFailureKind::ByteOrderUnsupported>(failure.kind.value).value));
    case AAFOpenFailureKind::Case::sectorSizeUnsupported:
        return Shape::unsupportedContainer(
            "a sector size", fmt::format("{} bytes", std::get<AAFOpenFailureKind::SectorSizeUnsupported>(failure.kind.value).size));
    case AAFOpenFailureKind::Case::miniSectorSizeUnsupported:
        return Shape::unsupportedContainer(
            "a mini-sector size",
            fmt::format("{} bytes", std::get<AAFOpenFailureKind::MiniSectorSizeUnsupported>(failure.kind.value).size));
    case AAFOpenFailureKind::Case::ioError:
        return Shape::appOwn();
    case AAFOpenFailureKind::Case::other:
        // The same order as for an outcome without a readable sequence, but the size is the
        // caller's byte count and the number of sources is given as 0.
        if (sharesTruncationCode(codes))
            return byteCount == 0 ? Shape::empty() : Shape::truncated(byteCount);
        if (const auto phrase = containerCodeText(codes))
            return Shape::corrupted(*phrase);
        if (codes.contains("sequence.none_found"))
            return Shape::noSequence(0);
        return Shape::unknownLimitation();
    case AAFOpenFailureKind::Case::directoryUnreadable:
        // A recorded code with its own phrase is more exact than the general one, so
        // container.chain_cycle tells of a loop and the fallback is used only when no code
        // matches.
        return Shape::corrupted(containerCodeText(codes).value_or("its directory can\u2019t be read"));
    }
    return Shape::unknownLimitation();
}

// Builds the complete failure. byteCount is the size of the file as the caller knows it; it
// matters where the outcome has no size of its own. errorText always reaches the details, or
// openFailed for the app's own failures.
UserFacingFailure makeFailure(const AAFInspectionOutcome& outcome, const std::filesystem::path& url,
                              std::int64_t byteCount, std::string_view errorText)
{
    const Shape explained = shape(outcome, byteCount);
    const std::vector<keelson::AAFParsedDiagnostic> diagnostics = outcomeDiagnostics(outcome);
    const std::string diagnostic = diagnosticText(errorText, diagnostics);
    if (explained.kind == Shape::Kind::appOwn) {
        UserFacingFailure failure = UserFacingFailure::openFailed(url, errorText);
        // With diagnostics recorded, the fuller text replaces the details that openFailed set;
        // without them those stay as they are.
        if (!diagnostics.empty())
            failure.diagnostic = diagnostic;
        return failure;
    }
    // Appended where the exporting application is of interest; the truncated, empty and not-an-AAF
    // messages leave it out.
    const std::string writer = writerPhrase(writerName(outcome));
    UserFacingFailure failure;
    failure.title = "Couldn\u2019t open \u201C" + url.filename().string() + "\u201D";
    failure.diagnostic = diagnostic;
    switch (explained.kind) {
    case Shape::Kind::truncated:
        // The verb follows the count, so 1 gives "only 1 byte is present" and 2048 gives "only 2
        // KB are present".
        failure.message = "This file was cut off before it finished writing \u2014 only " + byteCountText(explained.bytesPresent)
            + " " + (explained.bytesPresent == 1 ? "is" : "are") + " present and the rest is missing.";
        failure.suggestion = sameAsTruncatedSuggestion;
        break;
    case Shape::Kind::notAnAAF:
        failure.message = explained.looksLike ? "This isn\u2019t an AAF file \u2014 it looks like " + *explained.looksLike + "."
                                              : std::string("This isn\u2019t an AAF file.");
        failure.suggestion = "Check what you exported: Turnvale needs the AAF itself, not a project, media or archive file. "
                             "Export the sequence as an AAF from your editing system.";
        break;
    case Shape::Kind::unsupportedContainer:
        failure.message = "This file\u2019s container uses " + explained.what + " of " + explained.value
            + ", which Turnvale doesn\u2019t support \u2014 it was written by software we haven\u2019t seen." + writer;
        failure.suggestion = "Tell us which application exported it (Help \u25B8 Getting support has the address) and "
                             "we\u2019ll look into supporting it. Meanwhile, re-exporting from a different application "
                             "may produce a standard AAF.";
        break;
    case Shape::Kind::corrupted:
        failure.message = "This file is corrupted, not merely cut off \u2014 " + explained.how + "." + writer;
        failure.suggestion = "A fresh export from your editing system is the only remedy; copying the same file again "
                             "won\u2019t help.";
        break;
    case Shape::Kind::noSequence:
        failure.message = "This file contains "
            + (explained.sourceCount == 1 ? std::string("1 audio source") : fmt::format("{} audio sources", explained.sourceCount))
            + " but no sequence \u2014 it looks like a bin or clip export, not a sequence export." + writer;
        failure.suggestion = "In your editing system, select the sequence itself and export that as an AAF.";
        break;
    case Shape::Kind::empty:
        failure.message = "This file is empty \u2014 0 bytes, so nothing was ever written into it.";
        failure.suggestion = sameAsTruncatedSuggestion;
        break;
    case Shape::Kind::unknownLimitation:
    // appOwn has already returned above and is listed here so that the switch names it too.
    case Shape::Kind::appOwn:
        failure.message = "Turnvale couldn\u2019t read this file\u2019s structure." + writer;
        failure.suggestion = "Re-export from your editing system. If a fresh export fails the same way, send us the file "
                             "(Help \u25B8 Getting support has the address) \u2014 the details below say what was found.";
        break;
    }
    return failure;
}

} // namespace turnvale::OpenFailureExplanation
