/*
 * Pins the exact wording of the status report, its truncation and the summary tiles by comparing
 * whole strings. Each test builds a document in memory, sets the few fields it needs and passes it
 * to the free text functions. The fixture switches the C and C++ locales to German around each
 * test if that locale is installed, so a decimal comma or a dotted thousands group taken from the
 * locale would show up as a mismatch.
 */
#include "Turnvale/main-window/StatusTexts.h"
#include "tests/Turnvale/main-window/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

using namespace turnvale;
using namespace turnvale::testing_window;

namespace {

// Qt puts the user's locale into the C library: these texts must not follow it.
class StatusTextsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A null name only queries. The text behind the returned pointer may be overwritten by the
        // next setlocale call, so it is copied into a string before the switch.
        previousC_ = std::setlocale(LC_ALL, nullptr);
        // Null comes back when the locale is not installed. The C locale is then unchanged and the
        // test runs under the one already set. The check also guards the next line, since
        // std::locale throws on an unknown name.
        if (std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            previousGlobal_ = std::locale::global(std::locale("de_DE.UTF-8"));
            switched_ = true;
        }
    }
    void TearDown() override
    {
        // Setting a named global C++ locale also sets the C locale, so this goes first and the
        // saved C locale is put back last, where it has the final say.
        if (switched_)
            std::locale::global(previousGlobal_);
        std::setlocale(LC_ALL, previousC_.c_str());
    }

private:
    std::string previousC_;
    std::locale previousGlobal_;
    bool switched_ = false;
};

// An empty rate or size stands for an essence that does not state that value.
TimelineEssence essence(const char* type, bool embedded, std::optional<std::uint32_t> rate,
                        std::optional<std::uint16_t> bits)
{
    TimelineEssence e;
    e.typeName = type;
    e.isEmbedded = embedded;
    e.sampleRateHz = rate;
    e.sampleSizeBits = bits;
    return e;
}

} // namespace

TEST_F(StatusTextsTest, ReportListsTheDocumentAndCapsTheWarnings)
{
    auto document = timedDocument(90);
    document.timelineDuration = RationalTime(181, 2); // 90.5 s
    document.compositionName = "Reel 1";
    // One essence is embedded and one is linked, so WAVE must be counted as external while its
    // embedded count stays 0.
    document.essences = {essence("PCM", true, 48000, 24), essence("WAVE", false, 48000, 24)};
    const auto session = sessionFor(document, "/media/reel 1.aaf");

    std::vector<std::string> warnings;
    for (int i = 1; i <= 6; ++i)
        warnings.push_back("w" + std::to_string(i));
    // The details appear because both arguments name the same session. Six warnings are the most
    // that are listed in full, so no "omitted" line follows.
    const std::string six = sessionStatusReport(&session, session, warnings);
    EXPECT_EQ(six,
              "Selected:\n/media/reel 1.aaf\n\nKeelson-native parser: opened\nComposition: Reel 1\n"
              "Timeline duration: 90.500s\nTracks: 1\nClips: 1\n"
              "Essences: 2 (embedded PCM 1, embedded WAVE 0, embedded AIFC 0, external WAVE 1)\n"
              "Detail output: compact UI summary only; playback diagnostics run on Play failure.\n"
              "Mapping warnings:\n- w1\n- w2\n- w3\n- w4\n- w5\n- w6");
    warnings.push_back("w7");
    const std::string seven = sessionStatusReport(&session, session, warnings);
    // With seven warnings the first six stay and the rest become a number: 7 - 6 = 1.
    const std::string tail = "- w6\n- 1 additional warning(s) omitted.";
    EXPECT_EQ(seven.substr(seven.size() - tail.size()), tail);
    EXPECT_EQ(seven.find("- w7"), std::string::npos);
}

TEST_F(StatusTextsTest, ReportWithoutNameOrDurationAndForAnotherSession)
{
    // An empty document still gets the full report, with the missing name and duration spelled out
    // as "not available".
    TimelineDocument document;
    const auto session = sessionFor(document, "/a/b.aaf");
    const auto report = sessionStatusReport(&session, session, {});
    EXPECT_NE(report.find("Composition: not available\n"), std::string::npos);
    EXPECT_NE(report.find("Timeline duration: not available\n"), std::string::npos);

    // When the first argument is another session, or null, the report shrinks to the path of the
    // second one.
    const auto other = sessionFor(document, "/a/c.aaf");
    EXPECT_EQ(sessionStatusReport(&other, session, {}), "Selected:\n/a/b.aaf");
    EXPECT_EQ(sessionStatusReport(nullptr, session, {}), "Selected:\n/a/b.aaf");
}

TEST_F(StatusTextsTest, TruncationCountsCharactersNotBytes)
{
    // The limit is 6000 characters. Exactly 6000 pass unchanged, and the 6001st is replaced by the
    // marker. The marker comes on top of the 6000, so a cut text ends up longer than the limit.
    const std::string exact(6000, 'x');
    EXPECT_EQ(truncatedStatusText(exact), exact);
    const std::string over = std::string(6000, 'x') + "y";
    EXPECT_EQ(truncatedStatusText(over), std::string(6000, 'x') + "\n... status truncated ...");
    // 6000 two-byte characters are 12000 bytes and still whole.
    std::string umlauts;
    for (int i = 0; i < 6000; ++i)
        umlauts += "ä";
    EXPECT_EQ(truncatedStatusText(umlauts), umlauts);
    // The cut falls after character 6000, which is byte 12000 here. Cutting at byte 6000 would
    // lose half of the text.
    EXPECT_EQ(truncatedStatusText(umlauts + "ö"), umlauts + "\n... status truncated ...");
}

TEST_F(StatusTextsTest, SummaryTilesTable)
{
    auto document = documentWithTracks({{clipAt(1, secs(0), secs(1))}});
    const auto tiles = documentSummaryItems(document);
    // This has to stop the test on a mismatch, because the loop below indexes the two six-entry
    // lists by tile position.
    ASSERT_EQ(tiles.size(), 6u);
    const std::vector<std::string> ids{"counts", "tc-start", "media", "tc-flavor", "duration", "sample-format"};
    const std::vector<std::string> labels{"", "Start", "", "TC", "Dur", ""};
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i].id, ids[i]);
        EXPECT_EQ(tiles[i].label, labels[i]);
        EXPECT_EQ(tiles[i].kind, TransportHeaderItem::Kind::neutral);
    }
    // Plural words always; absent values are one em dash.
    EXPECT_EQ(tiles[0].value, "1 tracks · 1 clips");
    // Tile 0 is left out because it has counts to show even when the document has no timecode,
    // duration or essences.
    for (std::size_t i = 1; i < tiles.size(); ++i)
        EXPECT_EQ(tiles[i].value, "—") << ids[i];

    std::vector<TimelineClip> many;
    for (int i = 0; i < 1234; ++i)
        many.push_back(clipAt(i + 1, secs(i), secs(1)));
    // The empty second track still counts as a track. 1234 clips need a comma group, where German
    // grouping would give 1.234.
    document = documentWithTracks({many, {}});
    EXPECT_EQ(countsItem(document).value, "2 tracks · 1,234 clips");
}

TEST_F(StatusTextsTest, StartTimecodeAndFlavour)
{
    struct Row {
        std::uint16_t fps;
        std::optional<TimelineRational> rate;
        bool dropFrame;
        RationalTime start;
        std::string startText;
        std::string flavour;
    };
    // Half a second at 24 fps is frame 12, and the drop-frame flag turns the last separator into a
    // semicolon. 30000/1001 reads as 29.97 and names NDF or DF, while a non-drop whole rate has no
    // suffix. A start before zero shows as zero. With 0 fps no frame can be computed, so the
    // timecode is dashes, yet the flavour still prints the 0.
    const std::vector<Row> rows{
        {25, TimelineRational{25, 1}, false, secs(3600), "01:00:00:00", "25"},
        {24, TimelineRational{24, 1}, true, secs(3600) + secs(1, 2), "01:00:00;12", "24 DF"},
        {30, TimelineRational{30000, 1001}, false, secs(0), "00:00:00:00", "29.97 NDF"},
        {30, TimelineRational{30000, 1001}, true, secs(0), "00:00:00;00", "29.97 DF"},
        {25, std::nullopt, false, secs(-5), "00:00:00:00", "25"},
        {0, std::nullopt, false, secs(1), "--:--:--:--", "0"},
    };
    for (const auto& row : rows) {
        TimelineDocument document;
        TimelineTimecode timecode;
        timecode.fps = row.fps;
        timecode.editRate = row.rate;
        timecode.isDropFrame = row.dropFrame;
        document.timecode = timecode;
        document.compositionStart = row.start;
        EXPECT_EQ(startTimecodeItem(document).value, row.startText) << row.fps;
        EXPECT_EQ(timecodeFlavorItem(document).value, row.flavour) << row.fps;
    }
}

TEST_F(StatusTextsTest, MediaKindAndSampleFormat)
{
    TimelineDocument document;
    // Without essences there is no media kind, so the optional is empty.
    EXPECT_FALSE(mediaKindText(document));
    document.essences = {essence("WAVE", false, 48000, 24)};
    EXPECT_EQ(mediaKindText(document), "External WAV");
    document.essences = {essence("PCM", true, 48000, 16), essence("PCM", true, 48000, 24)};
    EXPECT_EQ(mediaKindText(document), "Embedded PCM");
    // Different sizes are joined with a slash, while the shared rate is named once.
    EXPECT_EQ(sampleFormatItem(document).value, "16 / 24-bit · 48 kHz");
    document.essences = {essence("PCM", true, 44100, std::nullopt), essence("WAVE", false, 48000, std::nullopt)};
    // One embedded and one linked essence give the mixed text. Neither states a sample size, so
    // the bit part disappears together with its separator.
    EXPECT_EQ(mediaKindText(document), "Mixed media");
    EXPECT_EQ(sampleFormatItem(document).value, "44.1 / 48 kHz");
    document.essences = {essence("AIFC", true, 22050, std::nullopt)};
    EXPECT_EQ(mediaKindText(document), "Embedded AIFC");
    // Kilohertz are rounded to one decimal, so 22.05 becomes 22.1, and a whole value such as 48
    // has no ".0".
    EXPECT_EQ(sampleFormatItem(document).value, "22.1 kHz");
    document.essences = {essence("AIFC", true, 22050, 16), essence("AIFC", true, 48000, 16)};
    EXPECT_EQ(sampleFormatItem(document).value, "16-bit · 22.1 / 48 kHz");
    // Rates a hertz apart read alike, and are named once.
    document.essences = {essence("PCM", true, 48001, 24), essence("PCM", true, 47999, 24),
        essence("PCM", true, 48000, 24), essence("PCM", true, 44100, 24)};
    // 48.001 and 47.999 both round to 48, so duplicates must be dropped after rounding. 44.1 comes
    // first although its essence is last, so the order is by value.
    EXPECT_EQ(sampleFormatItem(document).value, "24-bit · 44.1 / 48 kHz");

    // Linked media is a WAVE file, whichever descriptor class describes it.
    for (const char* type : {"PCM", "UNK", "AIFC"}) {
        document.essences = {essence(type, false, 48000, 24), essence("WAVE", false, 48000, 24)};
        EXPECT_EQ(mediaKindText(document), "External WAV") << type;
    }

    // 3723.5 s is 3600 + 120 + 3.5, hence 01:02:03.500. Index 4 is the duration tile in the order
    // checked by the tile table test.
    document.timelineDuration = RationalTime(3723500, 1000);
    EXPECT_EQ(documentSummaryItems(document)[4].value, "01:02:03.500");
}

TEST_F(StatusTextsTest, KilohertzAndDisplayRate)
{
    EXPECT_EQ(groupedCount(1234567), "1,234,567");
    // Without a document the display rate falls back to 48000. Otherwise it comes from the
    // essence.
    EXPECT_EQ(displaySampleRate(nullptr), 48000);
    TimelineDocument document;
    document.essences = {essence("PCM", true, 96000, 24)};
    EXPECT_EQ(displaySampleRate(&document), 96000);
}
