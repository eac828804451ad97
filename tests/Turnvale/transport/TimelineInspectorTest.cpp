/*
 * Checks what the inspector writes about a timeline, first as plain texts, then as sections of
 * label and value rows, and last as widgets. Most content tests start from clipDocument, ask
 * TimelineInspector for an item and look its rows up by section and label through rowValue, which
 * tells a missing row from an empty one. What is known of the media comes in through a callback,
 * or null where nothing is. The view tests set up the offscreen application before they make a
 * widget or font, and those that measure the pane show it and process events first.
 */
#include "Turnvale/transport/TimelineInspector.h"
#include "Turnvale/transport/InspectorText.h"
#include "Turnvale/transport/TimelineInspectorView.h"

#include "Keelson/parse/AAFNativeParser.h"
#include "Turnvale/timeline-model/TimelineModelMapping.h"
#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

namespace turnvale {
namespace {

// Gives n/d seconds as a fraction: secs(12, 25) is 0.48 s, exactly 12 frames at 25 a second.
RationalTime secs(std::int64_t n, std::int64_t d = 1) { return RationalTime(n, d); }

// Returns the first match, or null if the section or the label is not there. The pointer leads
// into the content passed in, so that content must outlive it.
const InspectorRow* findRow(const InspectorContent& content, const std::string& section, const std::string& label)
{
    for (const InspectorSection& s : content.sections)
        if (s.title == section)
            for (const InspectorRow& row : s.rows)
                if (row.label == label)
                    return &row;
    return nullptr;
}

// Gives a missing row a text of its own, so that a row that must be absent is checked like one
// that is present, and a failed check prints which it was.
std::string rowValue(const InspectorContent& content, const std::string& section, const std::string& label)
{
    const InspectorRow* row = findRow(content, section, label);
    return row ? row->value : "<absent>";
}

TEST(InspectorTextsTest, TimecodeText)
{
    TimelineDocument document;
    EXPECT_EQ(inspectorTimecode(secs(12345, 1000), document), "12.345s");
    document.timecode = TimelineTimecode{0, 25, false, TimelineRational{25, 1}};
    // 3723.48 s is 1 h 2 min 3 s, and the 0.48 s left over is 12 frames at 25.
    EXPECT_EQ(inspectorTimecode(secs(372348, 100), document), "01:02:03:12");
    // The clock wraps after 24 hours, so 86403 s reads as 3 s; a time before zero is held at zero
    // instead of wrapping backwards.
    EXPECT_EQ(inspectorTimecode(secs(86400 + 3), document), "00:00:03:00");
    EXPECT_EQ(inspectorTimecode(secs(-1), document), "00:00:00:00");
    // The flag set to true puts a semicolon before the frames. With no exact rate given, the
    // nominal 24 does the counting: half a second is 12 frames.
    document.timecode = TimelineTimecode{0, 24, true, std::nullopt};
    EXPECT_EQ(inspectorTimecode(secs(1, 2), document), "00:00:00;12");
}

TEST(InspectorTextsTest, VideoAndFileTexts)
{
    // 1920 by 1080 divides by 120 to 16:9. 2048 by 858 only reduces to 1024:429, so it is told as
    // a decimal, 2.387 rounded to 2.39.
    EXPECT_EQ(aspectRatioText(1920, 1080), "16:9");
    EXPECT_EQ(aspectRatioText(2048, 858), "2.39:1");
    EXPECT_EQ(aspectRatioText(720, 0), std::nullopt);
    // Seconds are rounded before they are split: 59.5 becomes 60 and so 1:00, not 0:60. The hours
    // part appears once the rounded time reaches 3600.
    EXPECT_EQ(clockText(59.5), "1:00");
    EXPECT_EQ(clockText(3599.4), "59:59");
    EXPECT_EQ(clockText(3600), "1:00:00");
    EXPECT_EQ(videoTimecodeText(3600.48, 25), "01:00:00:12");
    // 86325 frames are 3596 whole seconds of 24 and 21 over, so the label runs behind the real
    // 3600.48 s.
    EXPECT_EQ(videoTimecodeText(3600.48, 23.976), "00:59:56:21"); // 86325 frames counted at r 24
    // A rate of zero cannot count frames, so the text falls back to the clock form.
    EXPECT_EQ(videoTimecodeText(65, 0), "1:05");
    EXPECT_EQ(wrapperText("/v/clip.MOV"), "QuickTime (.mov)");
    EXPECT_EQ(wrapperText("/v/clip.r3d"), ".r3d");
    EXPECT_EQ(wrapperText("/v/clip"), "\u2014");
    // Bytes times 8 over seconds: 100,000,000 bytes in 100 s are 8,000,000 bits a second. The next
    // file comes to 80,000 and is told in kbps; an empty file has no rate.
    EXPECT_EQ(dataRateText(100'000'000, 100), "8.0 Mbps");
    EXPECT_EQ(dataRateText(1'000'000, 100), "80 kbps");
    EXPECT_EQ(dataRateText(0, 100), std::nullopt);
    // The host localhost is dropped whatever its case, while another host is kept as a network
    // path with two leading slashes.
    EXPECT_EQ(displayPath("file://LOCALHOST/Media/a%20b.wav"), "/Media/a b.wav");
    EXPECT_EQ(displayPath("file://fileserver/share/x.wav"), "//fileserver/share/x.wav");
    EXPECT_EQ(displayPath("/plain/a%20b.wav"), "/plain/a b.wav");
    // The byte FF cannot occur in UTF-8, so the path keeps its escape instead of showing a broken
    // character.
    EXPECT_EQ(displayPath("/bad/%FF.wav"), "/bad/%FF.wav");
}

TEST(InspectorTextsTest, TextsUseTheCLocale)
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the string the pointer leads to, so the name is copied
    // before the locale changes.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // German writes a decimal comma, so a text formatted by the current locale would read 2,39:1
    // here.
    EXPECT_EQ(aspectRatioText(2048, 858), "2.39:1");
    EXPECT_EQ(dataRateText(100'000'000, 100), "8.0 Mbps");
    // The locale belongs to the whole process and would reach later tests. The checks above are
    // EXPECT, which does not return early, so this line runs even when one of them fails.
    std::setlocale(LC_ALL, saved.c_str());
}

// Track 7 holds clips 101 to 103, which share one linked essence. Clip i starts at 2i and lasts 3
// s, so neighbours overlap by a second: 2 to 5, 4 to 7, 6 to 9. Each call builds a new document,
// which a test may change freely.
TimelineDocument clipDocument()
{
    TimelineDocument document;
    document.timecode = TimelineTimecode{0, 25, false, TimelineRational{25, 1}};
    // This hour is added to places on the timeline, so 2 s reads as 01:00:02:00. Lengths are told
    // without it.
    document.compositionStart = secs(3600);
    TimelineEssence essence;
    essence.index = 0;
    essence.typeName = "PCM";
    essence.sampleSizeBits = 16;
    essence.sampleRateHz = 44100;
    essence.channelCount = 2;
    essence.isEmbedded = false;
    essence.originalFilePath = "file:///Old/Media/take%201.wav";
    document.essences.push_back(essence);

    TimelineTrack track;
    track.id = 7;
    track.trackNumber = 3;
    track.name = "";
    for (std::int64_t i = 1; i <= 3; ++i) {
        TimelineClip clip;
        clip.id = 100 + i;
        // Crossfades name their clips by this index, which counts from 1; a selection uses the id,
        // 100 + i.
        clip.index = i;
        clip.timelineRange = TimelineTimeRange{secs(2 * i), secs(3)};
        TimelineSourceReference reference;
        reference.essenceIndex = 0;
        clip.sourceReferences.push_back(reference);
        track.clips.push_back(clip);
    }
    track.clips[0].staticGain = TimelineGain{};
    track.clips[0].staticGain->constantMultiplier = TimelineRational{1, 2};
    track.clips[0].fadeIn = TimelineFade{};
    track.clips[0].fadeIn->duration = secs(12, 25);
    for (std::int64_t i = 1; i <= 2; ++i) {
        TimelineFade crossfade;
        crossfade.kind = TimelineFadeKind::crossfade();
        // Crossfade 1 joins clips 1 and 2 over 1/5 s, which is 5 frames; crossfade 2 joins clips 2
        // and 3 over 2/5 s, 10 frames. The different lengths tell which crossfade a row speaks of.
        crossfade.previousClipIndex = i;
        crossfade.nextClipIndex = i + 1;
        crossfade.duration = secs(i, 5);
        track.crossfades.push_back(crossfade);
    }
    document.tracks.push_back(track);
    return document;
}

VideoInspectorInfo referenceVideo()
{
    VideoInspectorInfo info;
    info.name = "ref.mov";
    info.path = "/Videos/ref.mov";
    info.width = 1920;
    info.height = 1080;
    info.fps = 25;
    info.durationSeconds = 100;
    // This is the video's own clock and is shown as it stands; the spotted start below is a place
    // on the timeline, to which the composition start is still added.
    info.sourceStartTimecodeSeconds = 3600.48;
    info.spottedStartSeconds = 2;
    info.fileSizeBytes = 100'000'000;
    return info;
}

TEST(InspectorClipTest, TimingSourceAndGainSections)
{
    const TimelineDocument document = clipDocument();
    const auto content = TimelineInspector::clipSections(7, 101, document, nullptr);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->title, "Clip 1");
    EXPECT_EQ(content->subtitle, "Clip \u00b7 Track 3 \u00b7 "); // an empty name still adds the separator
    EXPECT_EQ(rowValue(*content, "Timing", "Start"), "01:00:02:00");
    EXPECT_EQ(rowValue(*content, "Timing", "End"), "01:00:05:00");
    EXPECT_EQ(rowValue(*content, "Timing", "Duration"), "00:00:03:00");
    // Linked media is a WAVE file, though a PCM descriptor describes it.
    EXPECT_EQ(rowValue(*content, "Source", "Format"), "WAVE \u00b7 16-bit \u00b7 44.1 kHz");
    EXPECT_EQ(rowValue(*content, "Source", "Channels"), "Stereo");
    // Nothing is known of its media: it is not called offline.
    EXPECT_EQ(rowValue(*content, "Source", "Media"), "External (unresolved)");
    EXPECT_EQ(rowValue(*content, "Source", "File"), "take 1.wav");
    EXPECT_EQ(rowValue(*content, "Source", "Last known"), "<absent>");
    // 20 log10(1/2) is -6.02, hence -6.0 dB.
    EXPECT_EQ(rowValue(*content, "Gain & Fades", "Clip gain"), "-6.0 dB");
    EXPECT_EQ(rowValue(*content, "Gain & Fades", "Automation"), "none");
    EXPECT_EQ(rowValue(*content, "Gain & Fades", "Fade in"), "12 frames");
    EXPECT_EQ(rowValue(*content, "Gain & Fades", "Fade out"), "<absent>"); // a crossfade leads out
    EXPECT_EQ(rowValue(*content, "Gain & Fades", "Crossfade"), "5 frames");

    // The middle clip: two crossfades, no fade rows.
    const auto middle = TimelineInspector::clipSections(7, 102, document, nullptr);
    ASSERT_TRUE(middle);
    EXPECT_EQ(rowValue(*middle, "Gain & Fades", "Fade in"), "<absent>");
    EXPECT_EQ(rowValue(*middle, "Gain & Fades", "Crossfade"), "5 frames, 10 frames");
    // No stored gain counts as a multiplier of 1: the row stays and reads 0.0 dB.
    EXPECT_EQ(rowValue(*middle, "Gain & Fades", "Clip gain"), "0.0 dB");

    // A linked status names the file in use and its folder.
    const auto linked = TimelineInspector::clipSections(7, 103, document,
        [](std::int64_t) { return InspectorMediaStatus::linked("/Media/New/take 1.wav"); });
    ASSERT_TRUE(linked);
    EXPECT_EQ(rowValue(*linked, "Source", "Media"), "External (linked)");
    EXPECT_EQ(rowValue(*linked, "Source", "Location"), "/Media/New");
    EXPECT_TRUE(findRow(*linked, "Source", "File")->mono);

    // An unknown item gives no content at all, not empty content. Clip 101 exists, but on track 7,
    // so asking for it on track 8 finds nothing.
    EXPECT_FALSE(TimelineInspector::clipSections(7, 999, document, nullptr));
    EXPECT_FALSE(TimelineInspector::clipSections(8, 101, document, nullptr));
}

// Only media that is not there shows as offline, with where it was last
// known: media that is there but does not read, or whose file the AAF does
// not name, shows the reason instead, and a file that is there is where it is;
// media nothing is known of is none of these.
TEST(InspectorClipTest, OnlyMediaThatIsNotThereIsOffline)
{
    const TimelineDocument document = clipDocument();
    // A row that leaves out its last two fields expects no Last known row and a Location of
    // /Old/Media, the folder of the essence's original path.
    struct Row {
        std::optional<UnstagedEssence> unstaged; // none: nothing is known
        std::string media, notPlayed;
        bool lastKnown = false;
        std::string location = "/Old/Media";
    };
    // For noLocation the pane shows a wording of its own instead of the reason in the status; the
    // other kinds pass their reason through unchanged.
    const std::vector<Row> rows = {
        {std::nullopt, "External (unresolved)", "<absent>", false, "<absent>"},
        {UnstagedEssence{"external path not resolved (missing: /Old/Media/take 1.wav)", MediaTrouble::notThere},
            "External (offline)", "external path not resolved (missing: /Old/Media/take 1.wav)", true},
        {UnstagedEssence{"external container unsupported (unknown magic=6869)", MediaTrouble::notSound}, "Not played",
            "external container unsupported (unknown magic=6869)"},
        {UnstagedEssence{"external path not resolved (no path on essence)", MediaTrouble::noLocation}, "Not played",
            "media whose description does not read"},
        {UnstagedEssence{"cache write failed (short write errno=28)", MediaTrouble::notStaged}, "Not played",
            "cache write failed (short write errno=28)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unstaged ? row.unstaged->reason : "nothing known");
        const auto content = TimelineInspector::clipSections(
            7, 101, document, [&row](std::int64_t) -> std::optional<InspectorMediaStatus> {
                // An empty answer must read the same as a null lookup. The return type is spelled
                // out because the two returns differ in type and could not be deduced.
                if (!row.unstaged)
                    return std::nullopt;
                return InspectorMediaStatus::offline(*row.unstaged);
            });
        ASSERT_TRUE(content);
        EXPECT_EQ(rowValue(*content, "Source", "Media"), row.media);
        EXPECT_EQ(rowValue(*content, "Source", "Not played"), row.notPlayed);
        EXPECT_EQ(rowValue(*content, "Source", "Last known"), row.lastKnown ? "/Old/Media/take 1.wav" : "<absent>");
        // Last known and Location exclude each other, so the offline row expects no Location,
        // whatever its location field holds.
        EXPECT_EQ(rowValue(*content, "Source", "Location"), row.lastKnown ? "<absent>" : row.location);
    }
}

// Of an embedded stream longer than its record lays out, only the record's
// frames play: the bytes after them are told as not read, as a shorter
// stream's missing sound is told.
TEST(InspectorClipTest, BytesOfAStreamPastItsRecordAreToldAsNotRead)
{
    TimelineDocument document = clipDocument();
    document.essences[0].isEmbedded = true;
    // A single byte takes the singular, and with nothing unread the row is left out instead of
    // telling of 0 bytes.
    const struct {
        std::int64_t unread;
        std::string told;
    } rows[] = {
        {1792, "1792 bytes after its 480000 samples \u2014 the AAF holds more than it describes"},
        {1, "1 byte after its 480000 samples \u2014 the AAF holds more than it describes"},
        {0, "<absent>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.unread);
        const auto content = TimelineInspector::clipSections(7, 101, document, [&row](std::int64_t) {
            return InspectorMediaStatus::linked(std::nullopt, StagedSoundLength{44100, 480000, 0, row.unread});
        });
        ASSERT_TRUE(content);
        EXPECT_EQ(rowValue(*content, "Source", "Not read"), row.told);
        // Bytes left over must not be told as a shortage as well.
        EXPECT_EQ(rowValue(*content, "Source", "Sound missing"), "<absent>");
    }
}

TEST(InspectorClipTest, GainTextsAndUnresolvedMedia)
{
    TimelineDocument document = clipDocument();
    // Without a timecode both places and lengths fall back to seconds: 3600 + 2 gives 3602.000s,
    // and the fade of 12/25 s gives 0.480s.
    document.timecode.reset();
    auto& clip = document.tracks[0].clips[0];
    // Zero has no finite logarithm, so the text must be minus infinity, not a number.
    clip.staticGain->constantMultiplier = TimelineRational{0, 1};
    // Only a sample rate is known now. The format leaves out the parts it lacks together with
    // their separators, and with no path there is neither a File nor a Last known row.
    document.essences[0] = TimelineEssence{};
    document.essences[0].sampleRateHz = 48000;
    const auto content = TimelineInspector::clipSections(7, 101, document, nullptr);
    ASSERT_TRUE(content);
    EXPECT_EQ(rowValue(*content, "Gain & Fades", "Clip gain"), "-\u221e dB");
    EXPECT_EQ(rowValue(*content, "Gain & Fades", "Fade in"), "0.480s");
    EXPECT_EQ(rowValue(*content, "Timing", "Start"), "3602.000s");
    EXPECT_EQ(rowValue(*content, "Source", "Format"), "48 kHz");
    EXPECT_EQ(rowValue(*content, "Source", "Media"), "External (unresolved)");
    EXPECT_EQ(findRow(*content, "Source", "File"), nullptr);
    EXPECT_EQ(findRow(*content, "Source", "Last known"), nullptr);
}

TEST(InspectorOtherItemsTest, MarkerBreakpointAndVideo)
{
    TimelineDocument document = clipDocument();
    TimelineMarker scene;
    scene.id = 4;
    scene.position = secs(1);
    scene.label = "Scene 12";
    scene.user = "ed";
    TimelineMarker bare;
    bare.id = 5;
    bare.label = "";
    document.markers = {scene, bare};

    const auto marker = TimelineInspector::markerSection(4, document);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->title, "Scene 12");
    EXPECT_EQ(marker->subtitle, "Marker");
    EXPECT_TRUE(marker->wrapsTitle);
    EXPECT_EQ(rowValue(*marker, "Timing", "Position"), "01:00:01:00");
    // Comment rows have an empty label, so the section title alone finds this one.
    EXPECT_EQ(rowValue(*marker, "Comments", ""), "ed");
    const auto unnamed = TimelineInspector::markerSection(5, document);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->title, "Marker");
    // The title already says Marker, so the subtitle goes instead of repeating it.
    EXPECT_EQ(unnamed->subtitle, std::nullopt);
    EXPECT_EQ(unnamed->sections.size(), 1u);
    EXPECT_FALSE(TimelineInspector::markerSection(6, document));

    // 20 log10(2) is 6.02. Unlike a clip's gain, a breakpoint's value has its plus sign even at
    // 0.0.
    for (const auto& [multiplier, text] : std::vector<std::pair<double, std::string>>{
             {1, "+0.0 dB"}, {2, "+6.0 dB"}, {0, "-\u221e dB"}}) {
        const auto b = TimelineInspector::breakpointSection({7, secs(2), multiplier}, document);
        EXPECT_EQ(rowValue(b, "Automation", "Value"), text);
        EXPECT_EQ(b.subtitle, "Track 3 \u00b7 ");
    }
    // A breakpoint on an unknown track still gets content and loses only its subtitle, whereas an
    // unknown clip or marker gives nothing.
    EXPECT_EQ(TimelineInspector::breakpointSection({99, secs(2), 1}, document).subtitle, std::nullopt);

    const auto video = TimelineInspector::videoSections(referenceVideo(), document);
    EXPECT_EQ(video.subtitle, "Reference Video");
    EXPECT_EQ(rowValue(video, "Picture", "Resolution"), "1920 \u00d7 1080");
    EXPECT_EQ(rowValue(video, "Picture", "Aspect ratio"), "16:9");
    EXPECT_EQ(rowValue(video, "Picture", "Frame rate"), "25.00 fps");
    EXPECT_EQ(rowValue(video, "Picture", "Duration"), "1:40");
    EXPECT_EQ(rowValue(video, "Sync", "Timeline position"), "01:00:02:00");
    EXPECT_EQ(rowValue(video, "Sync", "Source start TC"), "01:00:00:12");
    EXPECT_EQ(rowValue(video, "File", "Wrapper"), "QuickTime (.mov)");
    // Megabytes are decimal here; counted in units of 1,048,576 bytes the same file would read
    // 95.4.
    EXPECT_EQ(rowValue(video, "File", "Size"), "100.0 MB");
    EXPECT_EQ(rowValue(video, "File", "Data rate (avg)"), "8.0 Mbps");
    EXPECT_EQ(rowValue(video, "File", "Location"), "/Videos/ref.mov");
}

TEST(InspectorFixtureTest, ClipsAndMarkersOfTheTurnover)
{
    namespace fs = std::filesystem;
    const fs::path aaf = fs::path(TURNVALE_FIXTURES_DIR) / "aaf" / "generated" / "mc_turnover_25fps.aaf";
    if (!fs::exists(aaf))
        GTEST_SKIP() << "fixture not found: " << aaf;
    // This test goes the whole way from the parser through the mapping to the inspector, where the
    // ones above start from a document made by hand.
    keelson::AAFNativeParser parser;
    const auto parsed = parser.parse(aaf);
    const TimelineDocument document = mapParsedDocument(parsed.document, aaf).document;
    ASSERT_GE(document.tracks.size(), 2u);

    // The second dialogue clip: frames 75 to 125 from 01:00:00:00, gain 1/2.
    const TimelineTrack& dialog = document.tracks[0];
    ASSERT_GE(dialog.clips.size(), 2u);
    // inspectedContent takes the selected item as one value, here a clip and further down a
    // marker, and gives the content that fits it.
    const auto clip = TimelineInspector::inspectedContent(&document,
        InspectedItem{TimelineClipSelection{dialog.id, dialog.clips[1].id}}, nullptr);
    ASSERT_TRUE(clip);
    EXPECT_EQ(rowValue(*clip, "Timing", "Start"), "01:00:03:00");
    EXPECT_EQ(rowValue(*clip, "Timing", "End"), "01:00:05:00");
    EXPECT_EQ(rowValue(*clip, "Timing", "Duration"), "00:00:02:00");
    EXPECT_EQ(rowValue(*clip, "Gain & Fades", "Clip gain"), "-6.0 dB");
    EXPECT_EQ(rowValue(*clip, "Source", "Media"), "Embedded");

    // The music track's crossfade of 20 frames.
    const TimelineTrack& music = document.tracks[1];
    ASSERT_GE(music.clips.size(), 2u);
    // The crossfade is asked for from its second clip, so it must be found from the incoming side
    // too.
    const auto incoming = TimelineInspector::clipSections(music.id, music.clips[1].id, document, nullptr);
    ASSERT_TRUE(incoming);
    EXPECT_EQ(rowValue(*incoming, "Gain & Fades", "Crossfade"), "20 frames");

    ASSERT_FALSE(document.markers.empty());
    const auto marker = TimelineInspector::inspectedContent(
        &document, InspectedItem{SelectedMarker{document.markers[0].id}}, nullptr);
    ASSERT_TRUE(marker);
    EXPECT_EQ(rowValue(*marker, "Timing", "Position"), "01:00:01:00");
}

TEST(InspectorViewTest, ShowsContentOrThePlaceholder)
{
    testsupport::offscreenApplication("TurnvaleInspectorTests");

    TimelineInspectorView view;
    view.resize(280, 500);
    auto document = std::make_shared<TimelineDocument>(clipDocument());
    view.setInputs(document, std::nullopt, InspectorPlaceholder::multipleItems, nullptr);
    EXPECT_FALSE(view.content());
    // Texts sit in two kinds of widget, so both are collected. The children are looked up anew on
    // each call, because setInputs changes what the pane shows.
    const auto texts = [&view] {
        std::vector<std::string> out;
        for (const QLabel* label : view.findChildren<QLabel*>())
            out.push_back(label->text().toStdString());
        for (const InspectorText* text : view.findChildren<InspectorText*>())
            out.push_back(text->toPlainText().toStdString());
        return out;
    };
    auto shown = texts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Multiple items selected"), shown.end());
    // The placeholder's symbol is a glyph of the pane's own font, not a missing-glyph box.
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text().size() == 1) {
            EXPECT_TRUE(QFontMetrics(label->font()).inFont(label->text().at(0))) << label->text().toStdString();
        }
    }

    // The same view gets new inputs, and with an item to show the placeholder passed beside it has
    // no effect.
    view.setInputs(document, InspectedItem{TimelineClipSelection{7, 101}}, InspectorPlaceholder::nothingSelected, nullptr);
    ASSERT_TRUE(view.content());
    shown = texts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Clip 1"), shown.end());
    // The pane writes section titles in capitals, though the content holds Gain & Fades.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "GAIN & FADES"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "01:00:02:00"), shown.end());
    EXPECT_EQ(view.accessibleName(), "Inspector");
}

TEST(InspectorViewTest, TextsBreakInsideWordsThatHaveNoRoomAndLongTitlesStopAtTwoLines)
{
    testsupport::offscreenApplication("TurnvaleInspectorTests");
    QFont font = QApplication::font();
    font.setPixelSize(10);
    const double width = 200;
    const QString path = QStringLiteral("/media/archive/") + QString(80, QLatin1Char('r')) + QStringLiteral(".wav");
    // A maxLines of 0 sets no limit, so the long path comes back whole; with 2 the same path is
    // cut.
    struct Row {
        QString text;
        int maxLines;
        bool cut;
    };
    const std::vector<Row> rows{
        {QStringLiteral("Stereo"), 2, false},
        {path, 0, false},
        {path, 2, true},
        {QString(300, QLatin1Char('m')), 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        const QString shown = elidedToLines(row.text, font, width, row.maxLines);
        if (row.maxLines > 0) {
            EXPECT_LE(wrappedLineCount(shown, font, width), row.maxLines);
        }
        EXPECT_EQ(shown.contains(QChar(0x2026)), row.cut);
        if (row.cut) { // both ends kept, about as much of each
            // The kept start is at characters long and the kept end size - at - 1, the 1 being the
            // ellipsis. An odd number of kept characters cannot be halved, so the two may differ
            // by one.
            const qsizetype at = shown.indexOf(QChar(0x2026));
            EXPECT_TRUE(row.text.startsWith(shown.left(at)));
            EXPECT_TRUE(row.text.endsWith(shown.mid(at + 1)));
            EXPECT_LE(std::abs(at - (shown.size() - at - 1)), 1);
        } else {
            EXPECT_EQ(shown, row.text);
        }
    }
    // A path without a space still takes several lines: it breaks inside.
    EXPECT_GE(wrappedLineCount(path, font, width), 3);

    TimelineInspectorView view;
    view.resize(280, 600);
    TimelineDocument document = clipDocument();
    document.essences[0].originalFilePath = path.toStdString();
    document.tracks[0].clips[0].name = std::string(200, 'n');
    // Its file is not there: the path is its last known place.
    view.setInputs(std::make_shared<TimelineDocument>(document), InspectedItem{TimelineClipSelection{7, 101}},
        InspectorPlaceholder::nothingSelected, [](std::int64_t) -> std::optional<InspectorMediaStatus> {
            return InspectorMediaStatus::offline(UnstagedEssence{"media couldn't be loaded", MediaTrouble::notThere});
        });
    // The wraps and heights measured below are those of the laid-out pane, so it has to be shown
    // and its events run first.
    view.show();
    QApplication::processEvents();
    const InspectorText* title = nullptr;
    const InspectorText* lastKnown = nullptr;
    for (const InspectorText* text : view.findChildren<InspectorText*>()) {
        // fullText keeps the uncut string, while toPlainText may already hold the ellipsis and
        // would not match.
        if (text->fullText().startsWith(QStringLiteral("nnn")))
            title = text;
        if (text->fullText() == path)
            lastKnown = text;
        // Nothing runs past the pane's edge.
        EXPECT_LE(text->mapTo(&view, QPoint(text->width(), 0)).x(), view.width());
    }
    ASSERT_TRUE(title && lastKnown);
    EXPECT_EQ(lastKnown->toPlainText(), path); // whole, over several lines
    EXPECT_GE(lastKnown->height(), 3 * QFontMetrics(lastKnown->font()).lineSpacing() - 2);
    EXPECT_TRUE(title->toPlainText().contains(QChar(0x2026)));
    // Lines are counted at the viewport's width, which is the room the text has inside the widget.
    EXPECT_EQ(wrappedLineCount(title->toPlainText(), title->font(), title->viewport()->width()), 2);
    EXPECT_EQ(title->toolTip(), title->fullText());
}

TEST(InspectorViewTest, RowLabelsWiderThanTheirColumnWrapWhole)
{
    testsupport::offscreenApplication("TurnvaleInspectorTests");
    TimelineInspectorView view;
    view.resize(280, 600);
    view.setInputs(std::make_shared<TimelineDocument>(clipDocument()), InspectedItem{referenceVideo()},
        InspectorPlaceholder::nothingSelected, nullptr);
    view.show();
    QApplication::processEvents();
    int rowLabels = 0;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        // Row labels are told from other labels by this greatest width, so the number must follow
        // the view's label column.
        if (label->maximumWidth() != 78)
            continue;
        ++rowLabels;
        SCOPED_TRACE(label->text().toStdString());
        const QFontMetrics metrics(label->font());
        // A text wider than its label needs the height of at least two lines, or part of it would
        // be hidden.
        const int lines = metrics.horizontalAdvance(label->text()) > label->width() ? 2 : 1;
        EXPECT_GE(label->height(), lines * metrics.lineSpacing());
    }
    // If the column width changed, the loop would skip the labels and check nothing; this count
    // makes that fail.
    EXPECT_GE(rowLabels, 7);
}

} // namespace
} // namespace turnvale
