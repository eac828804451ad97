/*
 * Exercises the steps around a subset export without completing one: reducing dropped clips to the
 * places where fillers go, turning internal failures into public errors, refusing bad requests,
 * and naming and moving the output file. The selection tests share one clip layout, two clips
 * under component 0 and one at component 1, so their results can be compared. Most checks compare
 * whole messages, which makes the wording part of the contract. The entry point tests also prove
 * the order of the checks, since their source file does not exist.
 */
#include "KeelsonWrite/SubsetExport.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/ComponentPathFailure.h"
#include "KeelsonWrite/EmbedPlanFailure.h"
#include "KeelsonWrite/SlotOrderFailure.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/SubsetPlanFailure.h"

#include "CFBWriteTestSupport.h"

#include "Keelson/parse/AAFParsedDocument.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>

namespace {

using namespace keelsonwrite;
namespace fs = std::filesystem;
using Paths = std::set<ComponentPath>;

TEST(CollapseDroppedPaths, AFillerCoversTheHighestFullyDroppedComponent)
{
    const Paths all{{0, 0}, {0, 1}, {1}};
    // Both paths under 0 are dropped, so {0} stands for them. It climbs no further, because {1} is
    // still kept.
    EXPECT_EQ(collapseDroppedPaths({{0, 0}, {0, 1}}, all), (Paths{{0}}));
    // {0, 1} is kept, so {0, 0} cannot be replaced by its parent, and {1} stays as it is for the
    // same reason.
    EXPECT_EQ(collapseDroppedPaths({{0, 0}, {1}}, all), (Paths{{0, 0}, {1}}));
    // Nothing dropped means no filler at all.
    EXPECT_EQ(collapseDroppedPaths({}, all), Paths{});
    // The empty path names the whole segment. It has no parent to climb to and comes back
    // unchanged.
    EXPECT_EQ(collapseDroppedPaths({{}}, all), (Paths{{}}));
    // A deeper path whose siblings are kept stays itself.
    EXPECT_EQ(collapseDroppedPaths({{2, 1, 0}}, {{2, 0}, {2, 1, 0}, {2, 1, 1}}), (Paths{{2, 1, 0}}));
}

// Taking the failure by its concrete type matters: make_exception_ptr stores a copy of the static
// type, so passing a base class here would slice it and lose the case being tested.
template <typename Error>
AAFSubsetExportError mapped(Error error)
{
    return makeAAFSubsetExportError(std::make_exception_ptr(std::move(error)));
}

TEST(MakeAAFSubsetExportError, MapsEveryInternalFailureToItsPublicCase)
{
    struct Row {
        AAFSubsetExportError got;
        std::string description;
    };
    // One internal class can lead to several public cases. For CFBWriteError, a failed create
    // means an unwritable destination and a cancel means a cancelled export, while notFound and
    // limitExceeded become internal invariants. An exception with no case of its own, such as
    // std::runtime_error, also ends there with its text kept. Separators differ too: missing media
    // are joined by commas, unexpected entries by semicolons.
    const std::vector<Row> rows{
        {mapped(SubsetPlanFailure::compositionNotFound("abc")), "composition not found: abc"},
        {mapped(SubsetPlanFailure::slotsNotFound({2, 9})), "slots not found: [2, 9]"},
        {mapped(SlotOrderFailure::mismatch({1}, {2}, {3})),
            "slot order invalid: missing [1], extra [2], duplicated [3], not reorderable []"},
        {mapped(SlotOrderFailure::notReorderable({5})),
            "slot order invalid: missing [], extra [], duplicated [], not reorderable [5]"},
        {mapped(SlotOrderFailure::slotIDShared({4})),
            "track order not writable \u2014 tracks [4]: several tracks in the source share this SlotID; export "
            "refused, nothing written"},
        {mapped(SlotOrderFailure::dataKindUnknown({6})),
            "track order not writable \u2014 tracks [6]: numbered tracks whose data definition is named Sound but is "
            "no audio kind; export refused, nothing written"},
        {mapped(SlotOrderFailure::recordUnreadable(7, "x")),
            "track order not writable \u2014 tracks [7]: a record only the new order reads is damaged (x); export "
            "refused, nothing written"},
        {mapped(SlotOrderFailure::trackNumberingAmbiguous({1, 2})),
            "track numbering ambiguous \u2014 reordered tracks [1, 2] lack or share a PhysicalTrackNumber; export "
            "refused, nothing written"},
        {mapped(ComponentPathFailure::slotNotFound(9)), "slots not found: [9]"},
        {mapped(ComponentPathFailure::unresolvable(3, {0, 2}, "why")), "clip not subsettable: slot 3 path [0, 2]: why"},
        {mapped(EmbedPlanFailure::missingMedia({"a", "b"})), "embedded media missing for external essences: a, b"},
        {mapped(EmbedPlanFailure::unexpectedMedia({"a", "b"})), "unexpected embedded-media entries: a; b"},
        {mapped(EmbedPlanFailure::unreadableMedia("m1", "/x.wav", "bad")),
            "embedded media unreadable for m1 at /x.wav: bad"},
        {mapped(EmbedPlanFailure::formatMismatch("m1", "channels", "2", "1")),
            "embedded media format mismatch for m1: channels declared 2, supplied 1"},
        {mapped(EmbedPlanFailure::lengthMismatch("m1", 10, 9)),
            "embedded media length mismatch for m1: descriptor declares 10 samples, supplied WAV has 9 frames"},
        {mapped(EmbedPlanFailure::notEmbeddable("m1", "why", EmbedPlanFailure::Refusal::extensionProperty)),
            "essence not embeddable: m1: why"},
        {mapped(SourceStructureFailure::malformed("m")), "source malformed \u2014 export refused, nothing written: m"},
        {mapped(SourceStructureFailure::limitExceeded("l")),
            "source limit exceeded \u2014 export refused, nothing written: l"},
        {mapped(CFBWriteError::createFailed("p")), "destination unwritable: p"},
        {mapped(CFBWriteError::cancelled()), "export cancelled"},
        {mapped(CFBWriteError::notFound("source root entry")),
            "internal invariant: CFB write: not found: source root entry"},
        {mapped(CFBWriteError::limitExceeded("stream size 3000000000 exceeds the 2 GiB limit of version 3 files")),
            "internal invariant: CFB write limit exceeded: stream size 3000000000 exceeds the 2 GiB limit of version 3 "
            "files"},
        {mapped(SubsetSourceError::unreadable("bad")), "source unreadable: bad"},
        {mapped(std::runtime_error("odd")), "internal invariant: odd"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.got.description(), row.description);
}

// Builds a document with two compositions, of which only "aa" is topmost, and one track for slot 3
// holding clips at {0, 0}, {0, 1} and {1}.
keelson::AAFParsedDocument parsedDocument()
{
    keelson::AAFParsedDocument document;
    keelson::AAFParsedCompositionInfo other;
    other.mobID = keelson::AAFParsedMobID{};
    other.mobID->hex = "bb";
    keelson::AAFParsedCompositionInfo top;
    top.mobID = keelson::AAFParsedMobID{};
    top.mobID->hex = "aa";
    top.isTopmost = true;
    // The composition that is not topmost comes first, so code that simply took the first entry
    // would fail the tests.
    document.compositions = {other, top};
    keelson::AAFParsedTrack track;
    track.slotID = 3;
    for (const ComponentPath& path : {ComponentPath{0, 0}, ComponentPath{0, 1}, ComponentPath{1}}) {
        keelson::AAFParsedClip clip;
        clip.componentPath = path;
        track.clips.push_back(clip);
    }
    document.tracks = {track};
    return document;
}

// A full disk or an exhausted quota names the destination and the condition,
// in the words the system gives (as the audio export's writer does); any
// other write failure stays the writer's own.
TEST(MakeAAFSubsetExportError, AFullDiskNamesTheDestinationAndTheCondition)
{
    // The space in the name shows that the path is printed as it is, without quotes or escapes.
    const fs::path destination = "/home/u/out/Reel 1.aaf";
    struct Row {
        CFBWriteError error;
        std::string description;
    };
    // The decision rests on the error code passed as a number, not on the text. The last row
    // mentions errno 28 in its text but carries no code, so it stays an internal error, and so
    // does EIO. In the createFailed row the message names the final destination instead of the
    // partial file. The expected words are the Linux system messages for these codes.
    const std::vector<Row> rows{
        {CFBWriteError::ioError("pwrite failed: errno 28", ENOSPC),
            "destination unwritable: /home/u/out/Reel 1.aaf: No space left on device"},
        {CFBWriteError::ioError("fsync failed: errno 122", EDQUOT),
            "destination unwritable: /home/u/out/Reel 1.aaf: Disk quota exceeded"},
        {CFBWriteError::createFailed("/home/u/out/.x.partial: errno 28", ENOSPC),
            "destination unwritable: /home/u/out/Reel 1.aaf: No space left on device"},
        {CFBWriteError::ioError("pwrite failed: errno 5", EIO), "internal invariant: CFB write I/O error: pwrite failed: errno 5"},
        {CFBWriteError::ioError("pwrite failed: errno 28"), "internal invariant: CFB write I/O error: pwrite failed: errno 28"},
    };
    for (const Row& row : rows) {
        // Adds the row's own error to a failed check, since all rows share the same assertion.
        SCOPED_TRACE(row.error.description());
        EXPECT_EQ(makeAAFSubsetExportError(std::make_exception_ptr(row.error), destination).description(), row.description);
    }
    // Errors of any other kind map as they always do.
    EXPECT_EQ(makeAAFSubsetExportError(std::make_exception_ptr(SubsetPlanFailure::compositionNotFound("abc")), destination)
                  .description(),
        "composition not found: abc");
}

TEST(MapKeptClipsToSlots, DropsWhatIsNotKeptAndNamesWhatIsMissing)
{
    const auto document = parsedDocument();
    // The request says "AA" and the document "aa", so the lookup ignores case. Keeping {1} drops
    // both clips under 0, which collapse to {0}.
    EXPECT_EQ(mapKeptClipsToSlots(document, "AA", {{3, {{1}}}}),
        (std::map<std::uint32_t, std::vector<ComponentPath>>{{3, {{0}}}}));
    // Keeping {0, 1} drops {0, 0} and {1}. They share no fully dropped parent, so both are listed.
    EXPECT_EQ(mapKeptClipsToSlots(document, "aa", {{3, {{0, 1}}}}),
        (std::map<std::uint32_t, std::vector<ComponentPath>>{{3, {{0, 0}, {1}}}}));

    struct Row {
        std::string mob;
        std::map<std::uint32_t, std::set<ComponentPath>> kept;
        std::string description;
    };
    // The composition "bb" exists but is not topmost, which is a different error from "cc", which
    // does not exist. When a request mixes known and unknown items, only the unknown ones are
    // named: slot 4 but not 3, and clip {2, 5} but not {1}. Messages print the mob ID in lower
    // case.
    const std::vector<Row> rows{
        {"BB", {{3, {{1}}}}, "composition not addressable by the parsed view (not the walked topmost mob): bb"},
        {"cc", {{3, {{1}}}}, "composition not found: cc"},
        {"aa", {{4, {{1}}}, {3, {{1}}}}, "slots not found: [4]"},
        {"aa", {{3, {{1}, {2, 5}}}}, "clips not found: [3: [[2, 5]]]"},
    };
    for (const auto& row : rows) {
        try {
            mapKeptClipsToSlots(document, row.mob, row.kept);
            ADD_FAILURE() << row.description;
        } catch (const AAFSubsetExportError& error) {
            EXPECT_EQ(error.description(), row.description);
        }
    }
}

TEST(SubsetExportEntry, RefusesBeforeTouchingSourceOrDestination)
{
    cfbwritetest::TempDir dir;
    const AAFWriteIdentification id{"Co", "P", "1", std::vector<std::uint8_t>(16, 1)};
    // The slot order is checked before the source is even opened.
    try {
        // Slot 1 is listed twice in the requested order. Since the source is missing as well,
        // getting the order error shows that this check comes before the file is opened.
        exportAAFSubset({dir.file("missing.aaf"), dir.file("out.aaf"), "aa", {1, 2}, id, {}, std::vector<std::uint32_t>{1, 1, 2}}, {});
        FAIL();
    } catch (const AAFSubsetExportError& error) {
        EXPECT_EQ(error.description(), "slot order invalid: missing [], extra [], duplicated [1], not reorderable []");
    }
    // The clip form parses first; an unreadable source never reaches the destination.
    std::vector<AAFSubsetProgress> reports;
    try {
        // This request is well formed, so the missing source is the first thing that can fail.
        exportAAFClipSubset({dir.file("missing.aaf"), dir.file("out.aaf"), "aa", {{1, {{0}}}}, id, {}, {}, {}},
            [&](const AAFSubsetProgress& p) { reports.push_back(p); });
        FAIL();
    } catch (const AAFSubsetExportError& error) {
        EXPECT_EQ(error.kind(), AAFSubsetExportError::Kind::sourceUnreadable);
    }
    // Exactly one report: planning is announced before the source is parsed, and nothing follows
    // the failure.
    EXPECT_EQ(reports, (std::vector<AAFSubsetProgress>{{AAFSubsetProgress::Phase::planning, 0, 0}}));
    // Covers both the destination and any partial file, as they would be in this folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PartialFile, IsAHiddenSiblingWithAFreshUUID)
{
    // Called twice with the same path on purpose; the last check needs the two names to differ.
    const auto a = partialFilePath("/tmp/x/Reel1.aaf");
    const auto b = partialFilePath("/tmp/x/Reel1.aaf");
    EXPECT_EQ(a.parent_path(), fs::path("/tmp/x"));
    // The leading dot hides the file on Unix systems. The 4 that opens the third group and the 8,
    // 9, A or B that opens the fourth are the marks of a random, version 4 UUID, written here in
    // upper case.
    EXPECT_TRUE(std::regex_match(a.filename().string(),
        std::regex(R"(\.Reel1\.aaf\.keelson-partial-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")))
        << a;
    EXPECT_NE(a, b);
}

TEST(MoveNoReplace, NeverReplacesAnExistingItem)
{
    cfbwritetest::TempDir dir;
    std::ofstream(dir.file("a")) << "new";
    std::ofstream(dir.file("b")) << "old";
    // The refusal comes as an exception, and the checks after it require both files to be left as
    // they were.
    EXPECT_THROW(moveNoReplace(dir.file("a"), dir.file("b")), std::system_error);
    std::ifstream in(dir.file("b"));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(fs::exists(dir.file("a")));
    // The counterpart with a free name: the move succeeds and the old name is gone, so it is no
    // copy.
    moveNoReplace(dir.file("a"), dir.file("c"));
    EXPECT_FALSE(fs::exists(dir.file("a")));
    EXPECT_TRUE(fs::exists(dir.file("c")));
}

} // namespace
