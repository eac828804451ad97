/*
 * Exports subsets of fixture files through the writer core, parses each result again and compares
 * it with the parsed source. SetUp gathers the usable sources; a test then picks clips by
 * component path, calls exportClips, finds the tracks by SlotID in the output and matches their
 * clips by timeline start. Refusals arrive as AAFSubsetExportError, and the first two tests accept
 * certain kinds as long as no output file is left behind. Below the parser, essence streams are
 * compared byte by byte, and a second reader checks stream paths and sizes where it is installed.
 * Cancellation is tested by counting the writer's questions in one run and stopping at the last in
 * another.
 */
#include "KeelsonWrite/SubsetExport.h"
#include "KeelsonWrite/SubsetWriter.h"

#include "CFBWriteTestSupport.h"

#include "Keelson/parse/AAFNativeParser.h"
#include "Keelson/storage/CFBStream.h"
#include "Keelson/storage/CompoundFile.h"
#include "tests/support/FixturePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

// Writes subsets of the real fixture files and reads every result back with our own
// reader: kept clips stay where they were with the same lengths and sources, dropped
// clips become Fillers of their lengths, the new Identification comes last.
namespace {

using namespace keelsonwrite;
namespace fs = std::filesystem;

// Fixed values, so that a test can recognise the appended Identification by them; the expected
// product and company names are repeated there and must change together with these.
AAFWriteIdentification identification()
{
    return {"Turnvale Co", "Turnvale", "1.2.3", std::vector<std::uint8_t>(16, 0x5A)};
}

// The untouched source and its parse, which serves as the "before" side of the comparisons. Tests
// hold pointers and references into document, so the entry must stay in place while they run.
struct RoundTripSource {
    fs::path path;
    keelson::AAFParsedDocument document;
    std::string compositionHex;
};

// Fixtures the reader opens whose walked composition has audio clips on tracks with
// SlotIDs.
std::vector<RoundTripSource> audioSources()
{
    std::vector<RoundTripSource> sources;
    for (const char* folder : {"editors", "generated"}) {
        const fs::path dir = testsupport::aafFixturesFolder() / folder;
        // A missing folder just adds no sources; SetUp skips the tests if none are found at all.
        if (!fs::is_directory(dir))
            continue;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".aaf")
                files.push_back(entry.path());
        // Directory iteration has no defined order; sorting makes the tests visit the files in the
        // same order on each run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            try {
                keelson::AAFNativeParser parser;
                auto document = parser.parse(file).document;
                // A composition that is topmost but has no mob ID rules the file out, since the
                // export request names the composition by that ID.
                const auto top = std::find_if(document.compositions.begin(), document.compositions.end(),
                    [](const auto& c) { return c.isTopmost; });
                if (top == document.compositions.end() || !top->mobID)
                    continue;
                // One track is enough to admit the file: it needs a SlotID, at least one clip and
                // a component path on every clip. The check for clips is needed because all_of is
                // true for an empty list.
                const bool usable = std::any_of(document.tracks.begin(), document.tracks.end(), [](const auto& t) {
                    return t.slotID && !t.clips.empty()
                        && std::all_of(t.clips.begin(), t.clips.end(), [](const auto& c) { return c.componentPath.has_value(); });
                });
                if (usable)
                    sources.push_back(RoundTripSource{file, std::move(document), top->mobID->hex});
            } catch (const std::exception&) {
            }
        }
    }
    return sources;
}

// What the clip entry point does, without its thread: the dropped paths from the
// parsed source, then the writer core. Failures come back as the public error.
SubsetExportSummary exportClips(const RoundTripSource& source, const fs::path& out,
    const std::map<std::uint32_t, std::set<ComponentPath>>& keptClips,
    std::optional<std::vector<std::uint32_t>> order = std::nullopt,
    std::optional<std::map<std::string, fs::path>> media = std::nullopt, CancellationProbe isCancelled = {})
{
    try {
        SubsetRequest request;
        request.sourceURL = source.path;
        request.destinationURL = out;
        request.compositionMobIDHex = source.compositionHex;
        // The optional set is created first and then filled from the map's keys, so a slot listed
        // with no paths is still kept as a slot.
        request.keepSlotIDs.emplace();
        for (const auto& [slot, paths] : keptClips)
            request.keepSlotIDs->insert(slot);
        // Callers say which clips stay, but the request wants those that go; the mapping needs the
        // parsed document to know the other clips of each slot.
        for (auto& [slot, paths] : mapKeptClipsToSlots(source.document, source.compositionHex, keptClips))
            request.droppedClips[slot] = paths;
        request.identification = identification();
        // Time and generation are constants, so nothing in the request depends on the clock or on
        // chance.
        request.timestamp = {2026, 12, 12, 18, 0, 0, 0};
        request.generationAUIDBytesLE = std::vector<std::uint8_t>(16, 0x11);
        request.platform = "Keelson (Linux 6.1)";
        request.slotOrder = std::move(order);
        request.clipAddressed = true;
        if (media) {
            request.embeddedMedia = media;
            // Every linked essence with a mob ID is required, whether or not media has a file for
            // it, so a gap in the supplied files is left for the writer to judge.
            for (const auto& essence : source.document.essences)
                if (!essence.isEmbedded && essence.sourceMobID)
                    request.requiredEmbedMobIDHexes.insert(essence.sourceMobID->hex);
        }
        return runSubsetExport(request, 0x400000, isCancelled);
    } catch (...) {
        // Catches failures of the path mapping as well as of the writer, so tests need to handle
        // one exception type only.
        throw makeAAFSubsetExportError(std::current_exception());
    }
}

// Returns the document without its token. Reading embedded essence needs the token and the parser
// that issued it, so the embedding test runs its own parser.
keelson::AAFParsedDocument parse(const fs::path& path)
{
    keelson::AAFNativeParser parser;
    return parser.parse(path).document;
}

// Returns the first track with that SlotID, as a pointer into the caller's document, or null. An
// empty slotID never equals a number, so tracks without one are passed over.
const keelson::AAFParsedTrack* trackWithSlot(const keelson::AAFParsedDocument& document, std::uint32_t slotID)
{
    for (const auto& track : document.tracks)
        if (track.slotID == slotID)
            return &track;
    return nullptr;
}

// A reference without a mob gives an empty text instead of being left out, so the lists keep their
// length and order and compare position by position.
std::vector<std::string> sourceMobs(const keelson::AAFParsedClip& clip)
{
    std::vector<std::string> mobs;
    for (const auto& ref : clip.sourceReferences)
        mobs.push_back(ref.sourceMobID ? ref.sourceMobID->hex : "");
    return mobs;
}

// Every kept clip sits where it was with the same length and sources.
void expectClipsKept(const keelson::AAFParsedTrack& before, const keelson::AAFParsedTrack& after,
    const std::set<ComponentPath>& kept)
{
    // Indexes the output by start position. If two clips started at the same unit, the later one
    // in the list would replace the earlier.
    std::map<std::int64_t, const keelson::AAFParsedClip*> byStart;
    for (const auto& clip : after.clips)
        byStart[clip.timelineStartEditUnits] = &clip;
    for (const auto& clip : before.clips) {
        if (!kept.contains(*clip.componentPath))
            continue;
        const auto found = byStart.find(clip.timelineStartEditUnits);
        // The assertion leaves this helper only; the calling test goes on with its next checks.
        ASSERT_NE(found, byStart.end()) << "kept clip at " << clip.timelineStartEditUnits << " is gone";
        EXPECT_EQ(found->second->timelineDurationEditUnits, clip.timelineDurationEditUnits);
        EXPECT_EQ(found->second->sourceStartEditUnits, clip.sourceStartEditUnits);
        EXPECT_EQ(sourceMobs(*found->second), sourceMobs(clip));
    }
}

// Measures to the end of the last clip and not of the track, as Fillers are not counted. With
// clips at 0 to 10 and 10 to 30 the end is 30; once the second is dropped it is 10. A track
// without clips gives 0.
std::int64_t trackEnd(const keelson::AAFParsedTrack& track)
{
    std::int64_t end = 0;
    for (const auto& clip : track.clips)
        end = std::max(end, clip.timelineStartEditUnits + clip.timelineDurationEditUnits);
    return end;
}

// Every essence stream the output keeps reads back byte for byte as in the source.
void expectEssenceIdentical(const fs::path& sourcePath, const fs::path& outPath)
{
    keelson::CompoundFile source(sourcePath);
    keelson::CompoundFile out(outPath);
    // Walks the output and looks each stream up in the source, so essence left out of the subset
    // is not reported. The explicit stack stands in for recursion.
    std::vector<std::pair<std::string, keelson::DirEntry>> stack{{"", *out.entry("/")}};
    while (!stack.empty()) {
        // Copies the pair, because pop_back destroys the element it came from.
        auto [path, entry] = stack.back();
        stack.pop_back();
        for (const auto& [name, child] : out.children(entry)) {
            const auto childPath = path + "/" + name;
            if (child.isStorage()) {
                stack.emplace_back(childPath, child);
            } else if (childPath.find("/EssenceData") != std::string::npos && name != "properties"
                && !name.ends_with(" index")) {
                // The lookup uses the same path in both files, so a kept essence stream must not
                // have moved or been renamed. Property streams and indexes do not get here.
                const auto original = source.entry(childPath);
                ASSERT_TRUE(original) << childPath;
                EXPECT_EQ(keelson::CFBStream(out, child).readAll(), keelson::CFBStream(source, *original).readAll())
                    << childPath;
            }
        }
    }
}

// Streams by path and size, as our reader sees them.
std::set<std::pair<std::string, std::uint64_t>> streamSizes(const fs::path& file)
{
    keelson::CompoundFile cf(file);
    std::set<std::pair<std::string, std::uint64_t>> sizes;
    std::vector<std::pair<std::string, keelson::DirEntry>> stack{{"", *cf.entry("/")}};
    while (!stack.empty()) {
        auto [path, entry] = stack.back();
        stack.pop_back();
        for (const auto& [name, child] : cf.children(entry)) {
            // Joins without a leading slash, giving a/b and not /a/b, because the listing from
            // olefile is compared as text.
            const auto childPath = path.empty() ? name : path + "/" + name;
            if (child.isStorage())
                stack.emplace_back(childPath, child);
            else
                sizes.emplace(childPath, keelson::CFBStream(cf, child).size());
        }
    }
    return sizes;
}

// python3-olefile, an independent reader, lists every written file with the same
// stream paths and sizes as ours. The folder travels in the environment, never in
// the command line.
void expectOleFileAgrees(const std::vector<fs::path>& files, const fs::path& folder)
{
    // A non-zero status covers both a missing interpreter and a missing module; the comparison is
    // then left out without failing the test.
    if (std::system("/usr/bin/python3 -c 'import olefile' 2>/dev/null") != 0) {
        std::cout << "python3-olefile not installed; oracle comparison skipped\n";
        return;
    }
    const auto listing = folder / "olefile-listing.txt";
    // The script stands inside a single-quoted shell argument, so its own strings must use double
    // quotes. It opens names ending in .aaf only, which keeps it off the listing file that the
    // shell creates in the same folder.
    const std::string command = "TURNVALE_OLE_DIR='" + folder.string() + "' /usr/bin/python3 -c '"
        "import olefile, os\n"
        "d = os.environ[\"TURNVALE_OLE_DIR\"]\n"
        "for f in sorted(os.listdir(d)):\n"
        "    if not f.endswith(\".aaf\"): continue\n"
        "    o = olefile.OleFileIO(os.path.join(d, f))\n"
        "    for e in o.listdir(streams=True, storages=False):\n"
        "        print(f + \"\\t\" + \"/\".join(e) + \"\\t\" + str(o.get_size(e)))\n' > '" + listing.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::map<std::string, std::set<std::pair<std::string, std::uint64_t>>> theirs;
    std::ifstream in(listing);
    for (std::string line; std::getline(in, line);) {
        // A line holds file name, stream path and size. Cutting at the first and the last tab
        // leaves the whole path in between: a.aaf, Header/properties and 120 become the key a.aaf
        // with the pair Header/properties, 120.
        const auto first = line.find('\t');
        const auto last = line.rfind('\t');
        theirs[line.substr(0, first)].emplace(line.substr(first + 1, last - first - 1), std::stoull(line.substr(last + 1)));
    }
    for (const auto& file : files) {
        // operator[] adds an empty set for a file that was not listed, so the omission shows up as
        // a failure of its own before the sets are compared.
        EXPECT_FALSE(theirs[file.filename().string()].empty()) << "olefile listed nothing for " << file;
        EXPECT_EQ(streamSizes(file), theirs[file.filename().string()]) << file;
    }
}

// GoogleTest makes a new object for each test, so the sources are parsed again and the output
// folder is not shared between tests. A skip in SetUp keeps the test body from running, so bodies
// can count on at least one source.
class SubsetRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::is_directory(testsupport::aafFixturesFolder()))
            GTEST_SKIP() << "fixture folder absent: " << testsupport::aafFixturesFolder();
        sources_ = audioSources();
        if (sources_.empty())
            GTEST_SKIP() << "no fixture with audio clips";
    }
    std::vector<RoundTripSource> sources_;
    cfbwritetest::TempDir dir_;
};

TEST_F(SubsetRoundTrip, OneTrackEveryOtherClipDroppedClipsBecomeFillers)
{
    int exported = 0;
    std::vector<fs::path> outputs;
    for (const auto& source : sources_) {
        SCOPED_TRACE(source.path.filename().string());
        // The search cannot come back empty: audioSources admits a document only if it has a track
        // with a SlotID and clips.
        const auto& track = *std::find_if(source.document.tracks.begin(), source.document.tracks.end(),
            [](const auto& t) { return t.slotID && !t.clips.empty(); });
        std::set<ComponentPath> kept;
        // Keeps the clips at 0, 2, 4 and so on. Of three clips the middle one is dropped; a track
        // with a single clip loses nothing, which is why the dropped count is checked
        // conditionally below.
        for (std::size_t i = 0; i < track.clips.size(); i += 2)
            kept.insert(*track.clips[i].componentPath);

        const auto out = dir_.file(source.path.stem().string() + "-every-other.aaf");
        SubsetExportSummary summary;
        try {
            summary = exportClips(source, out, {{*track.slotID, kept}});
        } catch (const AAFSubsetExportError& error) {
            // Sources whose clips the writer cannot address are refused with a reason.
            EXPECT_TRUE(error.kind() == AAFSubsetExportError::Kind::clipNotSubsettable
                || error.kind() == AAFSubsetExportError::Kind::sourceMalformed)
                << error.description();
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ++exported;
        outputs.push_back(out);
        // The slot must be reported as kept even though some of its clips are gone.
        EXPECT_NE(std::find(summary.keptSlotIDs.begin(), summary.keptSlotIDs.end(), *track.slotID),
            summary.keptSlotIDs.end());
        EXPECT_EQ(summary.outputFileBytes, fs::file_size(out));

        const auto result = parse(out);
        const auto* after = trackWithSlot(result, *track.slotID);
        ASSERT_NE(after, nullptr);
        expectClipsKept(track, *after, kept);
        // Dropped clips are Fillers: nothing but the kept clips remains, the track
        // keeps its length.
        std::size_t keptClipCount = 0;
        // A Filler takes the place of the dropped clip, so a kept clip at path {2} is still at {2}
        // and can be counted by its source path.
        for (const auto& clip : after->clips)
            keptClipCount += kept.contains(*clip.componentPath) ? 1 : 0;
        EXPECT_LE(after->clips.size(), track.clips.size());
        EXPECT_EQ(keptClipCount, kept.size());
        if (kept.size() < track.clips.size()) {
            EXPECT_GT(summary.droppedClipCount, 0);
        }
        // Not an equality: when the last clip is dropped, the Filler in its place is invisible to
        // trackEnd and the end moves forward.
        EXPECT_LE(trackEnd(*after), trackEnd(track));
        expectEssenceIdentical(source.path, out);
        // The appended Identification is last.
        ASSERT_FALSE(result.identifications.empty());
        EXPECT_EQ(result.identifications.back().productName, "Turnvale");
        EXPECT_EQ(result.identifications.back().companyName, "Turnvale Co");
        // Exactly one entry is added, and those of the source all remain.
        EXPECT_EQ(result.identifications.size(), source.document.identifications.size() + 1);
    }
    // Refusals are accepted file by file, so this makes sure that at least one export went
    // through.
    EXPECT_GT(exported, 0);
    // Runs once after the loop, so one listing serves all outputs; refused exports were never
    // added to the list.
    expectOleFileAgrees(outputs, dir_.path());
}

TEST_F(SubsetRoundTrip, ReorderedTracksKeepTheirClips)
{
    int exported = 0;
    for (const auto& source : sources_) {
        std::vector<const keelson::AAFParsedTrack*> tracks;
        std::set<std::uint32_t> seen;
        // Takes the first track of each SlotID, the same one that trackWithSlot finds in the
        // result, so both sides of the comparison follow one rule.
        for (const auto& t : source.document.tracks)
            if (t.slotID && !t.clips.empty() && seen.insert(*t.slotID).second)
                tracks.push_back(&t);
        if (tracks.size() < 2)
            continue;
        SCOPED_TRACE(source.path.filename().string());
        std::map<std::uint32_t, std::set<ComponentPath>> keptClips;
        std::vector<std::uint32_t> order;
        for (const auto* t : tracks) {
            // Inserting at the front reverses the order: slots 1, 2, 3 are requested as 3, 2, 1.
            order.insert(order.begin(), *t->slotID);
            for (const auto& clip : t->clips)
                keptClips[*t->slotID].insert(*clip.componentPath);
        }
        const auto out = dir_.file(source.path.stem().string() + "-reordered.aaf");
        SubsetExportSummary summary;
        try {
            summary = exportClips(source, out, keptClips, order);
        } catch (const AAFSubsetExportError& error) {
            // Besides the refusals for clips and structure, two kinds that concern the order and
            // the track numbers are accepted here.
            EXPECT_TRUE(error.kind() == AAFSubsetExportError::Kind::trackNumberingAmbiguous
                || error.kind() == AAFSubsetExportError::Kind::trackOrderNotWritable
                || error.kind() == AAFSubsetExportError::Kind::sourceMalformed
                || error.kind() == AAFSubsetExportError::Kind::clipNotSubsettable)
                << error.description();
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ++exported;
        EXPECT_EQ(summary.droppedClipCount, 0);
        const auto result = parse(out);
        std::vector<std::uint32_t> resultOrder;
        // Notes each requested SlotID where it first appears. Slots that were not part of the
        // request, and repeated IDs, would otherwise disturb the comparison.
        for (const auto& t : result.tracks)
            if (t.slotID && std::find(order.begin(), order.end(), *t.slotID) != order.end()
                && std::find(resultOrder.begin(), resultOrder.end(), *t.slotID) == resultOrder.end())
                resultOrder.push_back(*t.slotID);
        EXPECT_EQ(resultOrder, order);
        for (const auto* t : tracks) {
            const auto* after = trackWithSlot(result, *t->slotID);
            ASSERT_NE(after, nullptr);
            expectClipsKept(*t, *after, keptClips[*t->slotID]);
        }
        // Track numbers follow the new order.
        std::vector<std::int64_t> numbers;
        // Tracks without a number are left out, and is_sorted also accepts equal numbers, so the
        // check demands only that numbers never fall.
        for (const auto id : order)
            if (const auto* after = trackWithSlot(result, id); after && after->physicalTrackNumber)
                numbers.push_back(*after->physicalTrackNumber);
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    }
    EXPECT_GT(exported, 0);
}

TEST_F(SubsetRoundTrip, SuppliedWAVsAreEmbeddedAndReadBackByteIdentical)
{
    const fs::path file = testsupport::aafFixturesFolder() / "generated" / "mc_linked_wav.aaf";
    const fs::path media = testsupport::aafFixturesFolder() / "generated" / "mc_linked_wav_media";
    // The path is put together just as in audioSources, so plain equality finds the entry. A
    // fixture that was not admitted there skips the test.
    const auto source = std::find_if(sources_.begin(), sources_.end(), [&](const RoundTripSource& s) { return s.path == file; });
    if (source == sources_.end() || !fs::is_directory(media))
        GTEST_SKIP() << "mc_linked_wav fixture absent";

    std::map<std::string, fs::path> supplied;
    // Pairs each linked essence's mob with the file of the same name in the media folder; the
    // directory recorded in the source is ignored.
    for (const auto& essence : source->document.essences)
        if (!essence.isEmbedded && essence.sourceMobID && essence.originalFilePath)
            supplied[essence.sourceMobID->hex] = media / fs::path(*essence.originalFilePath).filename();
    ASSERT_FALSE(supplied.empty());
    std::map<std::uint32_t, std::set<ComponentPath>> kept;
    // Every clip is kept, so any difference in the clips afterwards comes from the embedding.
    for (const auto& track : source->document.tracks)
        for (const auto& clip : track.clips)
            kept[*track.slotID].insert(*clip.componentPath);

    const auto out = dir_.file("embedded.aaf");
    const auto summary = exportClips(*source, out, kept, std::nullopt, supplied);
    EXPECT_EQ(summary.embeddedEssenceCount, static_cast<std::int64_t>(supplied.size()));
    // No sound may still point outside the file, which together with the count above means that
    // each linked essence was taken in.
    EXPECT_EQ(summary.linkedExternalSoundEssenceCount, 0);

    keelson::AAFNativeParser parser;
    const auto result = parser.parse(out);
    std::size_t embedded = 0;
    for (const auto& essence : result.document.essences) {
        // Essence that was already embedded in the source does not count; only the mobs that were
        // given a WAV do.
        if (!essence.isEmbedded || !essence.sourceMobID || !supplied.contains(essence.sourceMobID->hex))
            continue;
        ++embedded;
        const auto wav = cfbwritetest::readFile(supplied.at(essence.sourceMobID->hex));
        const auto size = parser.embeddedEssenceSize(result.documentToken, essence.index);
        ASSERT_TRUE(size);
        // Must hold before the comparison below, whose start is reckoned back from the end of the
        // WAV and would otherwise lie before its first byte.
        ASSERT_LE(*size, wav.size());
        const auto bytes = parser.readEmbeddedEssence(result.documentToken, essence.index, 0, static_cast<std::uint32_t>(*size));
        // The embedded bytes must equal the tail of the WAV: with 956 embedded bytes and a file of
        // 1000, the comparison starts at byte 44. This relies on the sample data being the last
        // thing in the file.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), wav.end() - static_cast<std::ptrdiff_t>(*size)))
            << essence.sourceMobID->hex;
    }
    EXPECT_EQ(embedded, supplied.size());
    // The clips still sit where they were.
    for (const auto& track : source->document.tracks) {
        const auto* after = trackWithSlot(result.document, *track.slotID);
        ASSERT_NE(after, nullptr);
        expectClipsKept(track, *after, kept[*track.slotID]);
    }

    // Cancelled at the last question the writer asks, which comes while the media is
    // injected: the partial file is gone.
    int questions = 0;
    // A complete run that never cancels, only to learn how often the writer asks. The second run
    // has the same input, so its last question carries the same number.
    exportClips(*source, dir_.file("count.aaf"), kept, std::nullopt, supplied, [&] {
        ++questions;
        return false;
    });
    int asked = 0;
    const auto cancelledOut = dir_.file("cancelled.aaf");
    try {
        // Answers yes at exactly that question; if the two runs asked a different number of times,
        // the export could finish and FAIL would report it.
        exportClips(*source, cancelledOut, kept, std::nullopt, supplied, [&] { return ++asked == questions; });
        FAIL() << "expected cancelled";
    } catch (const AAFSubsetExportError& error) {
        EXPECT_EQ(error.kind(), AAFSubsetExportError::Kind::cancelled);
    }
    EXPECT_FALSE(fs::exists(cancelledOut));
}

} // namespace
