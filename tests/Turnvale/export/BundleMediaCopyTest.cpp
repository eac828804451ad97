/*
 * Checks how pinned audio files are copied into a bundle's media folder: which names they get,
 * when a source is refused, and what remains after a cancel or a failure. Most tests write small
 * fake waves into a scratch folder, pin them by path and identity, and run copyBundleMedia through
 * the Bundle fixture, which also lists what arrived. A pin records the file standing at the path
 * when the pin is made, so the substitution tests disturb a source after pinning it, either before
 * the copy or in the middle of it. The last test calls the naming and note helpers directly,
 * without files.
 */
#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/export/BundleMediaCopy.h"
#include "Turnvale/export/EssenceCacheAAFRouting.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace turnvale {
namespace {

using exporttest::readAll;
using exporttest::ScratchFolder;
namespace fs = std::filesystem;



// The explicit length of 16 is needed because the header holds null bytes; without it the string
// would end after the fifth byte. The tag gives files different content behind the same header.
std::string wave(const std::string& tag) { return std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + tag; }

// Probes the path at this call, so the pin carries the identity of whatever stands there now; a
// later swap under the same name makes the two disagree.
PinnedExternalSource pin(const fs::path& p, std::int64_t index = 0)
{
    return {index, p, FileIdentity::probePath(p).identity};
}

// Turns an outcome into one comparable string: the detail for a substituted source, the whole
// description for another AAFExportError, "ok" when nothing is thrown. Exceptions of other types
// pass through to the test.
std::string substitutedDetail(const std::function<void()>& action)
{
    try {
        action();
    } catch (const AAFExportError& e) {
        if (e.kind() == AAFExportError::Case::bundleMediaSubstituted)
            return e.detail;
        return e.description();
    }
    return "ok";
}

// Members are initialised in declaration order and each path is built from the one above it, so
// dir, folder and media must stay in this order. A test may replace operations.copy before it
// calls copy.
struct Bundle {
    ScratchFolder dir;
    fs::path folder = dir.folder("bundle");
    fs::path media = bundleMediaFolder(folder);
    BundleMediaCopyOperations operations = standardBundleMediaCopyOperations();
    BundleMediaCopyResult copy(const std::vector<PinnedExternalSource>& pins, std::stop_token stop = {})
    {
        return copyBundleMedia(folder, pins, operations, stop);
    }
    std::set<std::string> written() const
    {
        std::set<std::string> names;
        // directory_iterator throws on a missing folder, and a run with nothing copied makes none,
        // so absence counts as an empty set.
        if (!fs::exists(media))
            return names;
        for (const auto& entry : fs::directory_iterator(media))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST(BundleMediaCopy, SameNamesDifferentFilesGetDistinctNamesAndOneFileIsCopiedOnce)
{
    Bundle b;
    const auto first = b.dir.file("a/Take 1.wav", wave("first"));
    const auto second = b.dir.file("b/take 1.WAV", wave("second!"));
    // A file already named like the distinct name the second one gets: the
    // name written must stay reserved, so the third clash skips past it.
    const auto third = b.dir.file("c/Take 1-2.wav", wave("third"));
    const auto fourth = b.dir.file("d/TAKE 1.wav", wave("fourth"));
    // A hard link shares the identity of first under another name, so it must be recognised as
    // already copied.
    fs::create_hard_link(first, b.dir.path / "e-link.wav");

    const auto result = b.copy({pin(first), pin(second), pin(first), pin(third), pin(fourth),
                                pin(b.dir.path / "e-link.wav")});

    // Names clash without regard to case. The second file becomes take 1-2.WAV, which pushes the
    // third from Take 1-2.wav to Take 1-2-2.wav; the fourth finds both the plain name and -2 taken
    // and gets -3. Six pins give four files.
    EXPECT_EQ(b.written(), (std::set<std::string>{"Take 1.wav", "take 1-2.WAV", "Take 1-2-2.wav", "TAKE 1-3.wav"}));
    EXPECT_EQ(readAll(b.media / "take 1-2.WAV"), readAll(second));
    EXPECT_EQ(readAll(b.media / "Take 1-2-2.wav"), readAll(third));
    // The result lists the original names of the renamed files, not the names they were given.
    EXPECT_EQ(result.distinctNames, (std::vector<std::string>{"take 1.WAV", "Take 1-2.wav", "TAKE 1.wav"}));
    const auto size = [](const fs::path& p) { return static_cast<std::int64_t>(fs::file_size(p)); };
    EXPECT_EQ(result.bytesCopied, size(first) + size(second) + size(third) + size(fourth));
}

TEST(BundleMediaCopy, SubstitutedSourcesStopTheCopy)
{
    Bundle b;
    const auto good = b.dir.file("m/good.wav", wave("g"));
    const auto swapped = b.dir.file("m/swapped.wav", wave("s"));
    const auto swappedPin = pin(swapped);
    fs::rename(swapped, b.dir.path / "m" / "aside.wav"); // keeps its inode number taken
    b.dir.file("m/swapped.wav", wave("impostor"));
    const auto notAudio = b.dir.file("m/text.wav", wave("x"));
    const auto notAudioPin = pin(notAudio);
    {
        // Opening with in as well as out keeps the file from being truncated, so only the first
        // four bytes change and the identity still matches the pin. The refusal must therefore
        // come from looking at the content.
        std::ofstream(notAudio, std::ios::binary | std::ios::in) << "JUNK";
    }
    const auto linked = b.dir.file("m/target.wav", wave("t"));
    fs::create_symlink(linked, b.dir.path / "m" / "link.wav");
    // Pinned through the link itself, so the identity agrees and the file type is what fails.
    auto linkPin = pin(b.dir.path / "m" / "link.wav");
    const auto gone = pin(b.dir.file("m/gone.wav", wave("x")));
    fs::remove(gone.url);
    // The pin says "regular file" but a link now stands at the name with the
    // pinned file's identity impossible: a link's own identity differs.
    PinnedExternalSource linkedAsFile = pin(linked);
    linkedAsFile.url = b.dir.path / "m" / "link.wav";

    struct Row {
        PinnedExternalSource source;
        std::string detail;
    };
    const std::vector<Row> rows {
        {swappedPin, "a different file now has that name"},
        {notAudioPin, "it no longer looks like audio this app can read"},
        {linkPin, "it is no longer a regular file"},
        {linkedAsFile, "a different file now has that name"},
        {gone, "it is missing or cannot be examined"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source.url.string());
        // A new bundle for each row keeps written() free of files from earlier rows; the sources
        // stay in the outer bundle's folder.
        Bundle fresh;
        // The good source comes first to show that pins are handled in order and that a refusal
        // does not undo earlier copies.
        EXPECT_EQ(substitutedDetail([&] { fresh.copy({pin(good), row.source}); }), row.detail);
        EXPECT_EQ(fresh.written(), std::set<std::string>{"good.wav"}); // what was copied stays for the run to discard
    }
    const auto text = AAFExportError::bundleMediaSubstituted(swapped, "a different file now has that name").description();
    EXPECT_EQ(text, "\u201Cswapped.wav\u201D is no longer the media this AAF was opened with (a different file now has "
                    "that name), so the export stopped rather than deliver a file it cannot vouch for. Nothing was "
                    "created.");
}

// The copy reads the descriptor it proved: a name swapped after the proof
// still copies the proven file, never the newcomer.
TEST(BundleMediaCopy, CopiesTheProvenDescriptor)
{
    Bundle b;
    const auto source = b.dir.file("m/Take.wav", wave("original"));
    const auto original = readAll(source);
    // Keeps the standard operation so the replacement below can still do the real copy after its
    // swap.
    const auto copyOnly = b.operations.copy;
    b.operations.copy = [&](int fd, const fs::path& destination, std::stop_token stop) {
        // Renaming moves the file but not the open descriptor, which still refers to the original;
        // the name is then free for the impostor.
        fs::rename(source, b.dir.path / "m" / "moved.wav");
        b.dir.file("m/Take.wav", wave("impostor"));
        copyOnly(fd, destination, stop);
    };
    b.copy({pin(source)});
    EXPECT_EQ(readAll(b.media / "Take.wav"), original);
}

// Media folders are made for a file to copy: a bundle whose media could not
// be found when the AAF was opened holds the AAF alone.
TEST(BundleMediaCopy, NothingToCopyLeavesNoMediaFolders)
{
    Bundle b;
    EXPECT_EQ(b.copy({}), BundleMediaCopyResult{});
    EXPECT_TRUE(fs::is_empty(b.folder));
}

TEST(BundleMediaCopy, CancelAndCopyFailures)
{
    Bundle b;
    const auto source = b.dir.file("m/Take.wav", wave("x"));
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the copy starts, so it must be noticed before any media folder
    // is made.
    EXPECT_EQ(substitutedDetail([&] { b.copy({pin(source)}, stop.get_token()); }), "Export cancelled.");
    EXPECT_TRUE(fs::is_empty(b.folder));

    // A name that already exists in the media folder is never written over.
    b.dir.file("bundle/Avid MediaFiles/MXF/1/Take.wav", "mine");
    // The clash surfaces as a system_error, not as an AAFExportError. The four bytes checked next
    // are "mine", far shorter than the wave that was refused.
    EXPECT_THROW(b.copy({pin(source)}), std::system_error);
    EXPECT_EQ(readAll(b.media / "Take.wav").size(), 4u);
}

TEST(BundleMediaCopy, DistinctNamesAndNotes)
{
    struct Row {
        std::string name;
        std::set<std::string> used;
        std::string expected;
    };
    // The names in used are in lower case, while the result keeps the case of the input. A number
    // is appended even when used is empty, as the last row shows, so the function is for names
    // already known to clash. The number goes before the last extension only.
    const std::vector<Row> rows {
        {"Take 1.wav", {"take 1.wav"}, "Take 1-2.wav"},
        {"Take 1.wav", {"take 1.wav", "take 1-2.wav"}, "Take 1-3.wav"},
        {"Take", {"take", "take-2"}, "Take-3"},
        {"a.b.WAV", {}, "a.b-2.WAV"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(distinctMediaFileName(row.name, row.used), row.expected) << row.name;

    EXPECT_EQ(bundleMissingMediaNote({}), "");
    EXPECT_EQ(bundleMissingMediaNote({"Dialog.wav"}),
              "1 media file could not be found when this AAF was opened, so it was not copied \u2014 the export will "
              "not link those clips until that media is available (Dialog.wav).");
    // The first 65 characters are enough to check the plural wording.
    EXPECT_EQ(bundleMissingMediaNote({"A", "B"}).substr(0, 65),
              "2 media files could not be found when this AAF was opened, so the");
    EXPECT_EQ(bundleDistinctNameNote({"take 1.WAV"}),
              "1 media file had the same name as another but different content (take 1.WAV) and was copied under a "
              "distinct name. Relinking matches media identity, not file names.");
    EXPECT_EQ(bundleDistinctNameNote({"a", "b"}),
              "2 media files had the same name as another but different content (a, b) and were copied under a "
              "distinct name. Relinking matches media identity, not file names.");
}

} // namespace
} // namespace turnvale
