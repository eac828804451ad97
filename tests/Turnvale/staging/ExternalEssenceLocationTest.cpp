/*
 * Checks how the recorded paths of linked media become files on disk, in three steps:
 * candidatePaths builds an ordered list, indexFilesByName maps lower-case file names to files
 * found near the AAF, and locateExternalEssence picks from the list and reports a status. The
 * candidate tests work on paths that need not exist, while the locator tests build real folders in
 * a TempDir, and the last one uses a fixture. The index is passed by pointer, and nullptr means
 * that no search by name takes place.
 */
#include "Turnvale/staging/ExternalEssenceLocation.h"

#include "tests/Turnvale/staging/ExtractionTestSupport.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using extractiontest::TempDir;
using Status = ExternalEssenceLocation::Status;

// Either path may be absent. isEmbedded is cleared so that the essence counts as linked and its
// media has to be sought outside the AAF.
TimelineEssence linkedEssence(std::optional<std::string> usable, std::optional<std::string> original)
{
    TimelineEssence essence;
    essence.isEmbedded = false;
    essence.usableFilePath = std::move(usable);
    essence.originalFilePath = std::move(original);
    return essence;
}

TEST(ExternalEssenceCandidates, TurnsRecordedPathsIntoOrderedCandidates)
{
    // Nothing has to exist here: the AAF path only supplies the folder, /projects/show/reel1, that
    // relative paths are joined to, so ../audio/a.wav normalises to /projects/show/audio/a.wav.
    const std::filesystem::path aaf = "/projects/show/reel1/cut.aaf";
    struct Case {
        std::string name;
        std::optional<std::string> usable, original;
        std::vector<std::string> expected;
    };
    // Order within a list matters, since the locator prefers earlier candidates. Backslashes and
    // drive letters mean nothing to a POSIX path, so the Windows path counts as relative and gets
    // both relative forms, joined to the AAF's folder and as written.
    const std::vector<Case> cases {
        {"file URL with an escaped space", "file:///Volumes/Media/Scene%201.wav", std::nullopt,
            {"/Volumes/Media/Scene 1.wav"}},
        {"file URL with a host", "file://localhost/srv/a.wav", std::nullopt, {"/srv/a.wav"}},
        {"absolute path, trimmed", std::nullopt, "  /media/a.wav\n", {"/media/a.wav"}},
        {"relative path up one folder", std::nullopt, "../audio/a.wav",
            {"/projects/show/audio/a.wav", "../audio/a.wav"}},
        {"Windows path: only relative forms", "C:\\Media\\Dialog.WAV", std::nullopt,
            {"/projects/show/reel1/C:\\Media\\Dialog.WAV", "C:\\Media\\Dialog.WAV"}},
        {"web address adds nothing", "https://example.com/a.wav", std::nullopt, {}},
        {"equal paths are not repeated", "/media/a.wav", "/media/a.wav", {"/media/a.wav"}},
        {"usable before original", "/media/u.wav", "/media/o.wav", {"/media/u.wav", "/media/o.wav"}},
        {"blank paths", "   ", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(candidatePaths(linkedEssence(c.usable, c.original), aaf, nullptr), c.expected);
    }
    // Without the AAF's location a relative path stays as written.
    EXPECT_EQ(candidatePaths(linkedEssence("a.wav", std::nullopt), std::nullopt, nullptr),
        std::vector<std::string> {"a.wav"});
}

TEST(ExternalEssenceCandidates, FileNameOfEachPathForm)
{
    // An empty name and no name differ: /a/b/ ends in a separator and gives an empty string, while
    // a blank or absent path gives nullopt. The web address still yields y.wav, although
    // candidatePaths offers nothing for the address itself.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases {
        {"file:///a/b/Scene%201.wav", "Scene 1.wav"},
        {"/a/b/c.wav", "c.wav"},
        {"C:\\Media\\Dialog.wav", "Dialog.wav"},
        {"https://example.com/x/y.wav", "y.wav"},
        {"plain.wav", "plain.wav"},
        {"/a/b/", ""},
        {" \t", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [path, name] : cases) {
        SCOPED_TRACE(path.value_or("<none>"));
        EXPECT_EQ(fileNameOfPath(path), name);
    }
}

TEST(ExternalEssenceLocator, IndexesNearbyFilesByNameWithinTheDepthLimit)
{
    TempDir dir;
    const auto aaf = dir / "cut.aaf";
    extractiontest::writeFile(aaf, {1});
    // These two names differ only in case and must land under the same key. Separate folders let
    // both exist even on a file system that ignores case.
    extractiontest::writeFile(dir / "sub1/Take.WAV", {1});
    extractiontest::writeFile(dir / "sub2/take.wav", {1});
    extractiontest::writeFile(dir / "1/2/3/4/deep.wav", {1});   // depth 5: found
    extractiontest::writeFile(dir / "1/2/3/4/5/deeper.wav", {1}); // depth 6: never
    // A leading dot excludes an entry whether it is on a folder or on the file. Were .hidden
    // searched, take.wav would have a third match.
    extractiontest::writeFile(dir / ".hidden/take.wav", {1});
    extractiontest::writeFile(dir / ".take.wav", {1});
    std::filesystem::create_symlink(dir / "sub1/Take.WAV", dir / "link.wav");

    const ExternalMediaFolderIndex index = indexFilesByName(aaf, 5);
    // at() throws on a missing key, so the key is asserted first.
    ASSERT_EQ(index.count("take.wav"), 1u);
    // A copy is sorted because directory order is unspecified; the index keeps its walk order,
    // which the checks below rely on.
    auto takes = index.at("take.wav");
    std::sort(takes.begin(), takes.end());
    EXPECT_EQ(takes, (std::vector<std::filesystem::path> {dir / "sub1/Take.WAV", dir / "sub2/take.wav"}));
    EXPECT_EQ(index.count("deep.wav"), 1u);
    EXPECT_EQ(index.count("deeper.wav"), 0u);
    EXPECT_EQ(index.count("link.wav"), 0u); // links are not regular files
    EXPECT_EQ(index.count(".take.wav"), 0u);

    // A Windows path finds both same-name files, in walk order, in any case.
    const auto location = locateExternalEssence(linkedEssence("D:\\Old\\TAKE.wav", std::nullopt), aaf, &index);
    EXPECT_EQ(location.status, Status::resolved);
    EXPECT_EQ(location.path, index.at("take.wav").front().string());
    const auto candidates = candidatePaths(linkedEssence("D:\\Old\\TAKE.wav", std::nullopt), aaf, &index);
    // The first two are the relative forms of the Windows path, and the two index matches follow
    // them. Neither relative form exists, which is why the locator settled on the first index
    // match.
    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_EQ(candidates[2], index.at("take.wav")[0].string());
    EXPECT_EQ(candidates[3], index.at("take.wav")[1].string());

    // A folder that does not exist gives an empty index, not an exception.
    EXPECT_TRUE(indexFilesByName(dir / "absent/cut.aaf", 5).empty());
}

TEST(ExternalEssenceLocator, ChoosesTheFirstUsableCandidate)
{
    TempDir dir;
    const auto aaf = dir / "cut.aaf";
    extractiontest::writeFile(dir / "media/a.wav", {1});
    std::filesystem::create_directories(dir / "folder.wav");
    ExternalMediaFolderIndex index;
    // Keys must be lower-case, as indexFilesByName makes them, because the recorded name A.WAV is
    // looked up as a.wav.
    index["a.wav"] = {dir / "media/a.wav"};

    struct Case {
        std::string name;
        TimelineEssence essence;
        const ExternalMediaFolderIndex* index;
        Status status;
        std::optional<std::string> path;
    };
    const std::string folder = (dir / "folder.wav").string();
    const std::string file = (dir / "media/a.wav").string();
    const std::string loop = (dir / "loop.wav").string();
    // The target is relative to the link's own folder, so the link names itself and resolving it
    // never reaches a file.
    std::filesystem::create_symlink("loop.wav", dir / "loop.wav");
    // A folder does not end the search: the next candidate is still tried. When both candidates
    // are missing, the first one is the path reported.
    const std::vector<Case> cases{
        // There, but a link to itself: neither missing nor a file.
        {"a symbolic link that loops", linkedEssence(loop, std::nullopt), nullptr, Status::linkLoop, loop},
        // "%00" would cut the name the system is given to media/a.wav.
        {"a URL whose path decodes to a NUL", linkedEssence("file://" + file + "%00.txt", std::nullopt), &index,
            Status::noCandidates, std::nullopt},
        {"a folder, then a readable file", linkedEssence(folder, file), nullptr, Status::resolved, file},
        {"only a folder", linkedEssence(folder, std::nullopt), nullptr, Status::unreadable, folder},
        {"all missing", linkedEssence("/nowhere/x.wav", "/nowhere/y.wav"), nullptr, Status::missing, "/nowhere/x.wav"},
        {"no paths, even with an index", linkedEssence(std::nullopt, std::nullopt), &index, Status::noCandidates,
            std::nullopt},
        {"found beside the AAF by name", linkedEssence("/old/volume/A.WAV", std::nullopt), &index, Status::resolved,
            file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto location = locateExternalEssence(c.essence, aaf, c.index);
        EXPECT_EQ(location.status, c.status);
        EXPECT_EQ(location.path, c.path);
        // The recorded paths come back unchanged whatever the status; even the file URL stays
        // undecoded.
        EXPECT_EQ(location.usableFilePath, c.essence.usableFilePath);
        EXPECT_EQ(location.originalFilePath, c.essence.originalFilePath);
    }
}

TEST(ExternalEssenceLocator, FindsLinkedMediaBesideTheFixtureAAF)
{
    const std::filesystem::path aaf = std::filesystem::path(TURNVALE_FIXTURES_DIR) / "aaf/generated/mc_linked_wav.aaf";
    // A checkout may lack the fixtures, and then the test skips instead of failing.
    if (!std::filesystem::exists(aaf)) GTEST_SKIP() << "fixtures absent: " << aaf;
    const auto index = indexFilesByName(aaf, 5);
    // The recorded folder does not exist here; the name search finds the media.
    const auto location =
        locateExternalEssence(linkedEssence("file:///Volumes/Gone/Media/dialog.wav", std::nullopt), aaf, &index);
    EXPECT_EQ(location.status, Status::resolved);
    EXPECT_EQ(location.path, (aaf.parent_path() / "mc_linked_wav_media/dialog.wav").string());
}

} // namespace
} // namespace turnvale
