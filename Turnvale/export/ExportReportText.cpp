/*
 * Turns an export outcome into a plain-text report, proposes a file name for it and writes it
 * where the user chose. render() takes its lists from sections(), which keeps the order set by
 * lists() and passes each item through sanitizedLine(); formatDate() serves both the date line and
 * the file name. write() takes finished text and looks at what already has the chosen name before
 * it replaces anything. No state is kept between calls.
 */
#include "Turnvale/export/ExportReportText.h"

#include "Turnvale/platform/AtomicFile.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <ctime>
#include <span>
#include <system_error>

namespace turnvale {

namespace {

// Also true for the bidirectional marks, embeddings, overrides and isolates. They are listed by
// value because Unicode classes them as format characters, which the category test below does not
// cover. A tab is a control character, so sanitizedLine() has to turn it into a space before
// asking here.
bool breaksALine(UChar32 c)
{
    if (c == 0x202A || c == 0x202B || c == 0x202C || c == 0x202D || c == 0x202E || (c >= 0x2066 && c <= 0x2069) ||
        c == 0x200E || c == 0x200F || c == 0x061C)
        return true;
    const auto type = u_charType(c);
    return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || type == U_CONTROL_CHAR;
}

// A code point that UTF-8 cannot encode adds nothing; four bytes are enough for any that it can.
void appendUTF8(std::string& out, UChar32 c)
{
    char bytes[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(bytes, length, 4, c, error);
    if (!error)
        out.append(bytes, static_cast<std::size_t>(length));
}

std::tm brokenDown(ExportReportText::Date date, const ReportTimeZone& zone)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm out {};
    if (zone.utcOffsetSeconds) {
        // The offset is added first and the sum read as UTC, so the fields show that zone's clock:
        // 23:30 UTC with an offset of 3600 becomes 00:30 on the next day.
        seconds += static_cast<std::time_t>(*zone.utcOffsetSeconds);
        ::gmtime_r(&seconds, &out);
    } else {
        ::localtime_r(&seconds, &out);
    }
    return out;
}

} // namespace

std::string ExportReportText::sanitizedLine(std::string_view text)
{
    std::string out;
    // Only a first guess: U+FFFD takes three bytes, so "a", a line feed and "b" grow from three
    // bytes to five.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Moves `i` past at least one byte even when the input is malformed, then leaves `c`
        // negative; the loop therefore always ends.
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            c = 0xFFFD; // an invalid byte cannot be shown either
        else if (c == 0x09)
            c = 0x20;
        else if (breaksALine(c))
            c = 0xFFFD;
        appendUTF8(out, c);
    }
    return out;
}

// Walks the pattern from left to right and tries the fields at each position. Case matters, as MM
// is the month and mm the minutes. With "yyyy-MM-dd HHmm", 9 March 2024 at 07:05 gives "2024-03-09
// 0705". Plain words in a pattern are not protected: the "mm" in "comment" would become minutes.
std::string ExportReportText::formatDate(Date date, std::string_view pattern, const ReportTimeZone& zone)
{
    const std::tm t = brokenDown(date, zone);
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        const auto rest = pattern.substr(i);
        if (rest.starts_with("yyyy")) {
            // tm counts years from 1900 and, below, months from 0.
            out += fmt::format("{:04d}", t.tm_year + 1900);
            i += 4;
        } else if (rest.starts_with("MM")) {
            out += fmt::format("{:02d}", t.tm_mon + 1);
            i += 2;
        } else if (rest.starts_with("dd")) {
            out += fmt::format("{:02d}", t.tm_mday);
            i += 2;
        } else if (rest.starts_with("HH")) {
            out += fmt::format("{:02d}", t.tm_hour);
            i += 2;
        } else if (rest.starts_with("mm")) {
            out += fmt::format("{:02d}", t.tm_min);
            i += 2;
        } else if (rest.starts_with("ss")) {
            out += fmt::format("{:02d}", t.tm_sec);
            i += 2;
        } else {
            out += pattern[i];
            ++i;
        }
    }
    return out;
}

std::array<ExportReportList, 3> ExportReportText::lists(const ExportOutcome& outcome)
{
    return {
        {{"Not written", &outcome.failures}, {"Please note", &outcome.warnings}, {"Written", &outcome.writtenFiles}}};
}

// Empty lists stay in the result with their heading, so there are always three sections; render()
// leaves the empty ones out.
std::vector<ExportReportSection> ExportReportText::sections(const ExportOutcome& outcome)
{
    std::vector<ExportReportSection> out;
    for (const auto& list : lists(outcome)) {
        ExportReportSection section{std::string(list.heading), {}};
        section.items.reserve(list.items->size());
        for (const auto& item : *list.items) section.items.push_back(sanitizedLine(item));
        out.push_back(std::move(section));
    }
    return out;
}

std::string ExportReportText::render(const ExportOutcome& outcome, Date completedAt, std::string_view sourceName,
                                     const ReportTimeZone& zone)
{
    // Lines are joined with line feeds at the end, so text from outside has to be sanitized before
    // it goes in; a line feed inside a name would otherwise start a false line.
    std::vector<std::string> lines = {"Turnvale export report", "Source: " + sanitizedLine(sourceName),
                                      "Date: " + formatDate(completedAt, "yyyy-MM-dd HH:mm", zone), "",
                                      sanitizedLine(outcome.headline)};
    for (const auto& detail : outcome.details)
        lines.push_back(sanitizedLine(detail));
    for (const auto& section : sections(outcome)) {
        if (section.items.empty())
            continue;
        // An empty line sets each printed section apart from what stands above it.
        lines.emplace_back();
        lines.push_back(section.heading);
        for (const auto& item : section.items)
            lines.push_back("• " + item);
    }
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

std::string ExportReportText::defaultFileName(std::string_view sourceName, Date date, const ReportTimeZone& zone)
{
    // The source's name without its extension: the last ".ext" of the last
    // component, where a leading dot (".name") or a trailing one is no extension.
    std::string stem(sourceName);
    // "Mix.v2.aaf" gives "Mix.v2", while ".name", "Mix." and "a.b/c" stay whole.
    const auto dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < stem.size() && stem.find('/', dot) == std::string::npos)
        stem.erase(dot);
    if (stem.empty())
        stem = "Turnvale";
    return stem + " export report " + formatDate(date, "yyyy-MM-dd HHmm", zone) + ".txt";
}

std::optional<ExportReportText::SaveResult> ExportReportText::write(const std::string& text,
                                                                    const std::optional<std::filesystem::path>& url,
                                                                    const ProtectedSourceSet* protectedSources)
{
    if (!url)
        return std::nullopt;
    // Without the set there is no way to tell whether the target is a source, so the write is
    // refused even for a new name.
    if (protectedSources == nullptr)
        return SaveResult::failed(
            "this session could not establish which files it is reading, so the report was not written anywhere.");
    const auto probe = FileIdentity::probePath(*url);
    if (probe.kind == FileIdentity::Probe::Case::failed)
        return SaveResult::failed(fmt::format(
            "the item already with that name cannot be examined (errno {}), so the report was not written over it.",
            probe.errorNumber));
    if (probe.isPresent()) {
        // Compared by device and inode, not by path, so a source is recognised under another name
        // too, such as a hard link. An absent item skips these tests.
        if (const auto source = protectedSources->sourceWithIdentity(probe.identity.device, probe.identity.inode))
            return SaveResult::failed("that is " + std::string(ProtectedSource::phrase(source->role)) +
                                      " this session is reading. Choose another name — nothing was written.");
        if (probe.identity.kind == FileIdentity::Kind::directory)
            return SaveResult::failed("a folder already has that name, and the report never replaces a folder.");
        if (probe.identity.kind != FileIdentity::Kind::file)
            return SaveResult::failed(
                "the item already with that name is not a regular file, so the report was not written over it.");
    }
    try {
        writeFileAtomically(*url, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::system_error& error) {
        // Only system errors become a failed result; other exceptions go on to the caller.
        return SaveResult::failed(error.code().message());
    }
    return SaveResult::saved(url->filename().string());
}

} // namespace turnvale
