/*
 * Checks how a failed read becomes an explanation for the user. Small builders make parser
 * outcomes; shape sorts an outcome and the file's byte count into one case, looksLike names a
 * foreign file from its first bytes, and makeFailure gives the title, message, suggestion and
 * diagnostic. The expectations are exact texts, so a changed word or separator fails them.
 */
#include "Turnvale/opening/OpenFailureExplanation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace turnvale {
namespace {

using keelson::AAFInspectionOutcome;
using keelson::AAFOpenFailureKind;
using keelson::AAFParsedDiagnostic;
namespace E = OpenFailureExplanation;
using Shape = E::Shape;

// The error text is fixed at msg, so the rows can differ only in kind and recorded codes.
AAFInspectionOutcome openFailed(AAFOpenFailureKind::Value kind, std::vector<AAFParsedDiagnostic> diagnostics = {})
{
    return {AAFInspectionOutcome::OpenFailed {{AAFOpenFailureKind {std::move(kind)}, "msg", std::move(diagnostics)}}};
}

AAFParsedDiagnostic diagnostic(std::string code)
{
    return {std::move(code), "layer", "", "message", {}};
}

// The reason is kept apart from the recorded codes, so a row can test either one alone. The size
// goes into the facts and may disagree with the byte count given to shape, which lets the rows
// show which one wins.
AAFInspectionOutcome noSequence(std::vector<std::string> codes, std::string reason, std::int64_t size, int essences = 0)
{
    keelson::AAFRecoveredFacts facts;
    facts.reason = diagnostic(std::move(reason));
    for (auto& code : codes)
        facts.diagnostics.push_back(diagnostic(code));
    facts.sourceSizeBytes = size;
    facts.essences.resize(static_cast<std::size_t>(essences));
    return {AAFInspectionOutcome::NoReadableSequence {facts}};
}

// Each char is converted modulo 256, so \xC3 becomes 0xC3 whether char is signed or not. A view
// made from a literal ends at its first zero byte, so samples with zeros are written as byte
// lists.
std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(OpenFailureExplanation, ShapesOfEveryOutcome)
{
    struct Row {
        AAFInspectionOutcome outcome;
        std::int64_t byteCount;
        Shape expected;
    };
    // The size carried by the failure goes before the byte count: FileTooShort 0 is empty though
    // 10 is passed. An all-zero signature is blank data unless the file has 0 bytes. For a missing
    // sequence, a recorded size of 0 gives empty, but -1 falls back to the byte count, giving
    // truncated(5000). With two codes recorded, the chain cycle supplies the reason rather than
    // the empty directory.
    const std::vector<Row> rows {
        {openFailed(AAFOpenFailureKind::FileTooShort {0}), 10, Shape::empty()},
        {openFailed(AAFOpenFailureKind::FileTooShort {1}), 10, Shape::truncated(1)},
        {openFailed(AAFOpenFailureKind::SignatureInvalid {std::vector<std::uint8_t>(8, 0)}), 0, Shape::empty()},
        {openFailed(AAFOpenFailureKind::SignatureInvalid {std::vector<std::uint8_t>(8, 0)}), 8, Shape::notAnAAF("blank data (all zeros)")},
        {openFailed(AAFOpenFailureKind::SignatureInvalid {{0x50, 0x4B, 0x03, 0x04}}), 4, Shape::notAnAAF("a ZIP archive")},
        {openFailed(AAFOpenFailureKind::ByteOrderUnsupported {0xfeff}), 600, Shape::unsupportedContainer("a byte order", "0xFEFF")},
        {openFailed(AAFOpenFailureKind::SectorSizeUnsupported {1024}), 600, Shape::unsupportedContainer("a sector size", "1024 bytes")},
        {openFailed(AAFOpenFailureKind::MiniSectorSizeUnsupported {32}), 600, Shape::unsupportedContainer("a mini-sector size", "32 bytes")},
        {openFailed(AAFOpenFailureKind::IoError {"eio"}), 600, Shape::appOwn()},
        {openFailed(AAFOpenFailureKind::Other {"x"}, {diagnostic("container.chain_truncated")}), 700, Shape::truncated(700)},
        {openFailed(AAFOpenFailureKind::Other {"x"}, {diagnostic("container.chain_truncated")}), 0, Shape::empty()},
        {openFailed(AAFOpenFailureKind::Other {"x"}, {diagnostic("container.directory_empty"), diagnostic("container.chain_cycle")}), 700,
         Shape::corrupted("its internal structure loops back on itself")},
        {openFailed(AAFOpenFailureKind::Other {"x"}, {diagnostic("sequence.none_found")}), 700, Shape::noSequence(0)},
        {openFailed(AAFOpenFailureKind::Other {"x"}), 700, Shape::unknownLimitation()},
        {openFailed(AAFOpenFailureKind::DirectoryUnreadable {}), 700, Shape::corrupted("its directory can\u2019t be read")},
        {noSequence({"container.fat_truncated"}, "x", -1), 5000, Shape::truncated(5000)},
        {noSequence({"container.fat_truncated"}, "x", 0), 5000, Shape::empty()},
        {noSequence({}, "property.index_unreadable", 10), 10, Shape::corrupted("the index that lists its sequences can\u2019t be read")},
        {noSequence({}, "sequence.none_found", 10, 3), 10, Shape::noSequence(3)},
        {noSequence({"other"}, "other", 10), 10, Shape::unknownLimitation()},
        {AAFInspectionOutcome {AAFInspectionOutcome::InternalFailure {"r"}}, 10, Shape::appOwn()},
        {AAFInspectionOutcome {AAFInspectionOutcome::Readable {}}, 10, Shape::unknownLimitation()},
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(E::shape(rows[i].outcome, rows[i].byteCount), rows[i].expected) << "row " << i;
}

TEST(OpenFailureExplanation, LooksLike)
{
    struct Row {
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> phrase;
    };
    std::vector<std::uint8_t> mp4 {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
    // The ftyp mark fills offsets 4 to 7, so eight bytes are needed; these seven stop before its
    // last letter and match nothing.
    std::vector<std::uint8_t> shortMp4(mp4.begin(), mp4.begin() + 7);
    // No bytes at all give no phrase, whereas three zeros are blank data. The byte order mark and
    // the spaces are passed over before the XML declaration. Tab and line breaks still count as
    // plain text, but the two bytes of the accented letter do not, although they are valid UTF-8.
    const std::vector<Row> rows {
        {{}, std::nullopt},
        {{0, 0, 0}, "blank data (all zeros)"},
        {{0x50, 0x4B, 0x07, 0x08, 1}, "a ZIP archive"},
        {{0x06, 0x0E, 0x2B, 0x34}, "an MXF file"},
        {bytesOf("RIFFxxxxAVI "), "a WAVE or AVI media file"},
        {bytesOf("FORMxxxxAIFF"), "an AIFF audio file"},
        {mp4, "a QuickTime or MP4 movie"},
        {shortMp4, std::nullopt},
        {{0xA4, 0x43, 0x4D, 0xA5}, "an OMF file"},
        {bytesOf("%PDF-1.4"), "a PDF"},
        {bytesOf("SQLite format 3"), "a database file"},
        {bytesOf("\xEF\xBB\xBF  <?xml version"), "XML or HTML, not an AAF"},
        {bytesOf("<!DOCTYPE html>"), "XML or HTML, not an AAF"},
        {bytesOf("<root/>"), "XML"},
        {bytesOf("{\\rtf1\\ansi"), "a rich-text document"},
        {bytesOf("plain\ttext\r\nlines"), "plain text"},
        {bytesOf("caf\xC3\xA9"), std::nullopt},
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(E::looksLike(rows[i].bytes), rows[i].phrase) << "row " << i;
}

TEST(OpenFailureExplanation, ByteCountText)
{
    // Units step by 1024: 1023 stays in bytes, 1536 is 1.5 KB and rounds to 2, 5242880 is 5 x 1024
    // x 1024. Decimals grow with the unit: none for KB, one for MB, two for GB.
    const std::vector<std::pair<std::int64_t, std::string>> rows {
        {0, "0 bytes"}, {-3, "-3 bytes"}, {1, "1 byte"}, {1023, "1023 bytes"}, {1536, "2 KB"},
        {5242880, "5.0 MB"}, {3221225472LL, "3.00 GB"},
    };
    for (const auto& [n, text] : rows)
        EXPECT_EQ(E::byteCountText(n), text);
}

TEST(OpenFailureExplanation, MessagesAndDiagnostic)
{
    const std::filesystem::path url = "/media/x/Cut 3.aaf";
    const std::string error = "Couldn't parse this AAF.\nFile: /media/x/Cut 3.aaf\nReason: walkerHardFailure(reason: \"x\")";

    const auto one = E::makeFailure(openFailed(AAFOpenFailureKind::FileTooShort {1}), url, 1, error);
    EXPECT_EQ(one.title, "Couldn\u2019t open \u201CCut 3.aaf\u201D");
    EXPECT_EQ(one.message, "This file was cut off before it finished writing \u2014 only 1 byte is present and the rest is missing.");
    EXPECT_EQ(one.diagnostic, error);

    const auto empty = E::makeFailure(openFailed(AAFOpenFailureKind::FileTooShort {0}), url, 0, error);
    EXPECT_EQ(empty.message, "This file is empty \u2014 0 bytes, so nothing was ever written into it.");
    EXPECT_EQ(empty.suggestion, one.suggestion);

    // The five bytes match no known type, so the message ends without saying what the file looks
    // like.
    const auto text = E::makeFailure(openFailed(AAFOpenFailureKind::SignatureInvalid {bytesOf("caf\xC3\xA9")}), url, 5, error);
    EXPECT_EQ(text.message, "This isn\u2019t an AAF file.");

    auto sequenceless = noSequence({"sequence.none_found"}, "sequence.none_found", 100, 1);
    // A reference into the outcome, so later edits, including the blank product name below, reach
    // the next call without building it again.
    auto& facts = std::get<AAFInspectionOutcome::NoReadableSequence>(sequenceless.value).facts;
    facts.identifications.push_back({});
    facts.identifications.back().productName = " Avid Media Composer\t";
    facts.identifications.back().productVersionString = "8.4";
    facts.diagnostics.front().at = "/Header";
    facts.diagnostics.front().detail = {{"b", "2"}, {"a", "1"}};
    const auto bin = E::makeFailure(sequenceless, url, 100, error);
    EXPECT_EQ(bin.message, "This file contains 1 audio source but no sequence \u2014 it looks like a bin or clip export, not a "
                           "sequence export. It was written by Avid Media Composer 8.4.");
    // One entry is counted although the reason has the same code: the reason isn't listed a second
    // time.
    EXPECT_EQ(bin.diagnostic, error + "\n\nRecorded while reading (1):\nsequence.none_found \u00B7 /Header \u00B7 message \u00B7 a=1, b=2");

    facts.identifications.back().productName = "   ";
    EXPECT_EQ(E::writerName(sequenceless), std::nullopt);

    // The program's own failure: keyword classification, error text as diagnostic.
    const auto own = E::makeFailure(AAFInspectionOutcome {AAFInspectionOutcome::InternalFailure {"r"}}, url, 100, error);
    EXPECT_EQ(own.message, "Turnvale couldn\u2019t open this file.");
    EXPECT_EQ(own.diagnostic, error);
    // Recorded codes are appended even when the program itself failed; the empty path shows as a
    // dash.
    const auto ownWithCodes = E::makeFailure(openFailed(AAFOpenFailureKind::IoError {"e"}, {diagnostic("x.y")}), url, 1, error);
    EXPECT_EQ(ownWithCodes.diagnostic, error + "\n\nRecorded while reading (1):\nx.y \u00B7 \u2014 \u00B7 message");

    const auto readable = E::makeFailure(AAFInspectionOutcome {AAFInspectionOutcome::Readable {}}, url, 100, error);
    EXPECT_EQ(readable.message, "Turnvale couldn\u2019t read this file\u2019s structure.");
}

} // namespace
} // namespace turnvale
