/*
 * Checks the rules that decide whether an export may write to a folder. evaluate approves a folder
 * or throws a reason, reverify holds an earlier approval against the disk as it is now, and
 * inspectTree walks a folder's contents for sources the session is reading. The folders are real
 * ones on disk, while the facts about their volume are mostly supplied by the test. Helpers turn a
 * thrown ExportDestinationError into text, and texts are largely compared word for word, so a
 * change of wording must be made here too.
 */
#include "Turnvale/export/ExportDestinationPolicy.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace turnvale {
namespace {

using exporttest::ScratchFolder;
using Role = ApprovedLocation::DirectoryRole;
namespace fs = std::filesystem;

// The advice that closes several descriptions. reason() leaves it out, so it appears only where
// description() is compared.
constexpr const char* summary =
    "Choose a visible folder in your home folder or on a writable external drive. System, hidden "
    "configuration, application, cache and temporary, network and cloud, and source-media locations can’t be used as "
    "export destinations.";

// A home folder inside a scratch tree, a denied tree and an exact denial in
// it, and volume facts the test can change.
struct PolicyTree {
    PolicyTree()
    {
        home = dir.folder("home");
        dir.folder("home/ok");
        dir.folder("home/.hidden/x");
        // An ordinary empty folder: its name alone is enough to have it refused as a package.
        dir.folder("home/Song.logicx");
        dir.folder("home/Denied/sub");
        dir.folder("home/Exact");
        dir.folder("other");
        dir.file("home/file.txt");
        // The link leads to a folder that is accepted under its own name, so a refusal can only be
        // due to the link.
        fs::create_directory_symlink(home / "ok", home / "link");
        policy.homeDirectory = home;
        policy.deniedTrees = {home / "Denied"};
        policy.deniedExactly = {home / "Exact"};
        // The facts are read at call time, so a test can change them after construction. The
        // lambda holds this, so the policy of a copied or moved tree would still read the facts of
        // the original object.
        policy.volumeFacts = [this](const fs::path&) { return facts; };
    }

    // Returns "accepted" when evaluate does not throw, so one string comparison covers both
    // outcomes. Other exception types pass through and fail the test.
    std::string refusal(const fs::path& url, Role role = Role::destination) const
    {
        try {
            policy.evaluate(url, role);
        } catch (const ExportDestinationError& e) {
            return e.reason();
        }
        return "accepted";
    }

    ScratchFolder dir;
    fs::path home;
    ExportDestinationPolicy policy;
    // These facts lead to no refusal by themselves. The value is optional because clearing it
    // stands for a disk that cannot be identified.
    std::optional<ExportVolumeFacts> facts = ExportVolumeFacts{"uuid:1", false, true, true, true, false};
};

TEST(ExportDestinationPolicy, EvaluationTable)
{
    PolicyTree t;
    const auto& h = t.home;
    struct Row {
        fs::path url;
        std::string reason;
    };
    // A reason names the part of the path at fault, not always the last one: file.txt/sub is
    // refused for file.txt, and .hidden/x for .hidden. The row with ".." shows that a path is
    // normalised before it is judged.
    const std::vector<Row> rows = {
        {h / "ok", "accepted"},
        {h / "ok/../ok/.", "accepted"},
        {"relative/ok", "it is not an absolute path"},
        {h, "it is your home folder itself — choose a folder inside it"},
        {h / ".hidden/x", "it is inside a hidden folder (“.hidden”)"},
        {h / "missing", "“missing” does not exist"},
        {h / "link", "“link” is a symbolic link, and an export is never written through one"},
        {h / "Song.logicx", "“Song.logicx” is an application or package, whose contents are not a delivery location"},
        {h / "file.txt", "“file.txt” is not a folder"},
        {h / "file.txt/sub", "“file.txt” is not a folder"},
        {h / "Exact", "it is a system folder, not a place to deliver into"},
        {h / "Denied/sub",
         "it is inside “" + (h / "Denied").string() + "”, which holds system, configuration, or application data"},
        {t.dir.path / "other", "it is neither inside your home folder nor on an external drive"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(t.refusal(row.url), row.reason) << row.url;

    // The approval holds the normalised path, so "ok/./" comes back as "ok", together with the
    // folder's identity on disk, which a later check can compare.
    const auto approved = t.policy.evaluate(h / "ok/./", Role::containerOfChosenItem);
    EXPECT_EQ(approved.directory, h / "ok");
    EXPECT_EQ(approved.identity, FileIdentity::probePath(h / "ok").identity);
    EXPECT_EQ(approved.role, Role::containerOfChosenItem);

    try {
        t.policy.evaluate(h / "link", Role::destination);
        // Without this the test would pass if evaluate accepted the link, because the expectation
        // sits in the catch block.
        FAIL();
    } catch (const ExportDestinationError& e) {
        EXPECT_EQ(e.description(), "“link” can’t be used as an export destination — “link” is a symbolic link, and an "
                                   "export is never written through one. " + std::string(summary));
    }
}

TEST(ExportDestinationPolicy, VolumeFacts)
{
    PolicyTree t;
    // This folder lies outside the home, so it can be accepted only as part of an external drive,
    // which makes the result depend on the volume facts.
    const auto other = t.dir.path / "other";
    t.facts->isInternal = false;
    t.facts->isRootFileSystem = false;
    EXPECT_EQ(t.refusal(other), "accepted"); // an external drive
    t.facts->isReadOnly = true;
    EXPECT_EQ(t.refusal(other), "its disk is read-only");
    // Each fact is put back before the next one is changed, so a refusal has one possible cause.
    t.facts->isReadOnly = false;
    t.facts->isLocal = false;
    EXPECT_EQ(t.refusal(other), "it is on a network share, which this version does not export to");
    t.facts->isLocal = true;
    t.facts->isFileProvider = true;
    EXPECT_EQ(t.refusal(other), "it is in a cloud folder, which this version does not export to");
    t.facts.reset();
    EXPECT_EQ(t.refusal(other), "its disk could not be identified");
    try {
        t.policy.evaluate(other, Role::destination);
    } catch (const ExportDestinationError& e) {
        // This reason follows "because", whereas the one for the symbolic link follows a dash.
        EXPECT_EQ(e.description(), "“other” can’t be used as an export destination because its disk could not be "
                                   "identified. " + std::string(summary));
    }

    // Root can write whatever the mode bits say, so the refusal could not be provoked when the
    // tests run as root.
    if (::geteuid() != 0) {
        // A fresh tree is needed because the facts of the first one were cleared above.
        PolicyTree u;
        fs::permissions(u.home / "ok", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(u.refusal(u.home / "ok"), "it is not writable");
        // Write permission is asked of a destination, but not of a folder that merely contains the
        // chosen item.
        EXPECT_EQ(u.refusal(u.home / "ok", Role::containerOfChosenItem), "accepted");
    }

    // The real probe identifies the scratch folder's disk.
    const auto real = ExportVolumeFacts::probe(t.dir.path);
    ASSERT_TRUE(real.has_value());
    EXPECT_FALSE(real->identity.empty());
    EXPECT_FALSE(real->isReadOnly);
    EXPECT_FALSE(ExportVolumeFacts::probe(t.dir.path / "missing").has_value());
}

TEST(ExportDestinationPolicy, StandardLinuxLists)
{
    ScratchFolder staging;
    // The folder passed in becomes a denied tree next to the built-in ones, as the lookup in
    // deniedTrees below confirms.
    const auto policy = ExportDestinationPolicy::standard({staging.path});
    auto refusal = [&](const fs::path& url) {
        try {
            policy.evaluate(url, Role::destination);
        } catch (const ExportDestinationError& e) {
            return e.reason();
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal("/"), "it is a system folder, not a place to deliver into");
    // symlink_status does not follow links, so the check is skipped where /home is missing or is
    // itself a link.
    if (fs::is_directory(fs::symlink_status("/home"))) {
        EXPECT_EQ(refusal("/home"), "it is a system folder, not a place to deliver into");
    }
    EXPECT_EQ(refusal("/etc"), "it is inside “/etc”, which holds system, configuration, or application data");
    // On Linux /proc/self is a link to the running process's own folder, so it tries the link rule
    // on a real system path.
    EXPECT_EQ(refusal("/proc/self"), "“self” is a symbolic link, and an export is never written through one");
    // The scratch folder sits in the temporary folder, itself a denied tree.
    EXPECT_TRUE(refusal(staging.path).starts_with("it is inside “")) << refusal(staging.path);
    EXPECT_NE(std::find(policy.deniedTrees.begin(), policy.deniedTrees.end(), staging.path), policy.deniedTrees.end());
    EXPECT_NE(std::find(policy.deniedTrees.begin(), policy.deniedTrees.end(), fs::path("/run")), policy.deniedTrees.end());
    // An exact denial covers /run/media itself but not the folders below it, where removable
    // drives are commonly mounted.
    EXPECT_NE(std::find(policy.deniedExactly.begin(), policy.deniedExactly.end(), fs::path("/run/media")),
              policy.deniedExactly.end());

    // A tree's exception is not denied by that tree (as /run/media in /run).
    PolicyTree t;
    t.policy.deniedTreeExceptions = {t.home / "Denied/sub"};
    EXPECT_EQ(t.refusal(t.home / "Denied/sub"), "accepted");
}

// The user's own home is never a system folder, whoever the user is: root's
// /root, or a home inside a denied tree (here the temporary folder).
TEST(ExportDestinationPolicy, TheUsersHomeIsNeverASystemFolder)
{
    ScratchFolder scratch;
    const fs::path insideTmp = scratch.folder("var/lib/svc");
    scratch.folder("var/lib/svc/Exports");
    scratch.folder("var/lib/other");
    struct Row {
        fs::path home;
        fs::path candidate;
        // The word "inside" is a marker, not a full text: that row is compared by its beginning
        // only.
        std::string refusal;
    };
    const std::vector<Row> rows = {
        {"/root", "/root", "it is your home folder itself — choose a folder inside it"},
        {insideTmp, insideTmp / "Exports", "accepted"},
        {insideTmp, insideTmp, "it is your home folder itself — choose a folder inside it"},
        // Only the home is taken out of the tree that holds it.
        {insideTmp, scratch.path / "var/lib/other", "inside"},
        {insideTmp, "/etc", "it is inside “/etc”, which holds system, configuration, or application data"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.home.native() + " " + row.candidate.native());
        // The home is passed in, so the row for /root works without running as root.
        ExportDestinationPolicy policy = ExportDestinationPolicy::forUser(row.home, "someone", {});
        // Fixed facts keep the result independent of the disk that holds the temporary folder.
        policy.volumeFacts = [](const fs::path&) { return ExportVolumeFacts{"uuid:1", false, true, true, true, false}; };
        std::string refusal = "accepted";
        try {
            policy.evaluate(row.candidate, Role::destination);
        } catch (const ExportDestinationError& e) {
            refusal = e.reason();
        }
        // The message names the denied tree that holds the scratch folder, and that path depends
        // on where the machine keeps its temporary files.
        if (row.refusal == "inside")
            EXPECT_TRUE(refusal.starts_with("it is inside “")) << refusal;
        else
            EXPECT_EQ(refusal, row.refusal);
    }
}

TEST(ExportDestinationPolicy, Reverification)
{
    PolicyTree t;
    // This one approval is used for the whole test, while the disk and the folder change
    // underneath it.
    const auto location = t.policy.evaluate(t.home / "ok", Role::destination);
    EXPECT_NO_THROW(t.policy.reverify(location));
    auto substituted = [&] {
        try {
            t.policy.reverify(location);
        } catch (const ExportDestinationError& e) {
            // Whatever the cause, even a disk that has become read-only, a failed second check is
            // reported as a substituted location.
            EXPECT_EQ(e.kind(), ExportDestinationError::Case::locationSubstituted);
            return e.reason();
        }
        return std::string("unchanged");
    };
    // The folder itself is untouched here, so the change shows only in the identity of its volume.
    t.facts->identity = "uuid:2";
    EXPECT_EQ(substituted(), "a different disk is now mounted there");
    t.facts->identity = "uuid:1";
    t.facts->isReadOnly = true;
    EXPECT_EQ(substituted(), "its disk is read-only");
    t.facts->isReadOnly = false;

    // Keep the old inode alive so the new folder cannot reuse it.
    fs::rename(t.home / "ok", t.home / "old");
    fs::create_directory(t.home / "ok");
    // The path is the same and a folder is there, so only the identity stored with the approval
    // reveals the exchange.
    EXPECT_EQ(substituted(), "a different folder now has that name");
    fs::remove(t.home / "ok");
    // The link leads to the very folder that was approved, and it is still refused: a matching
    // target does not excuse a link.
    fs::create_directory_symlink(t.home / "old", t.home / "ok");
    EXPECT_EQ(substituted(), "“ok” is a symbolic link, and an export is never written through one");
    try {
        t.policy.reverify(location);
    } catch (const ExportDestinationError& e) {
        EXPECT_EQ(e.description(), "The export folder changed after you chose it — “ok” is a symbolic link, and an "
                                   "export is never written through one. Nothing was written. Choose the destination "
                                   "again.");
    }
}

// The identity is probed at the time of the call, so the item must already exist. The path is kept
// as well because refusals quote it.
ProtectedSource source(const fs::path& p, ProtectedSource::Role role)
{
    return {FileIdentity::probePath(p).identity, role, {p.string()}};
}

TEST(ExportDestinationPolicy, TreeInspection)
{
    ScratchFolder dir;
    const auto aaf = dir.file("src/Cut.aaf", "aaf bytes");
    // Placed two levels below the folder inspected, so looking only at its direct children would
    // miss it.
    const auto staging = dir.folder("out/deep/Staging");
    const ProtectedSourceSet set({source(aaf, ProtectedSource::Role::openedAAF),
                                  source(staging, ProtectedSource::Role::cacheRoot)});
    auto refusal = [&](const fs::path& root) {
        try {
            ExportDestinationPolicy::inspectTree(root, set);
        } catch (const ExportDestinationError& e) {
            return e.description();
        }
        return std::string("clean");
    };
    EXPECT_EQ(refusal(dir.path / "out"), "“Staging” is the staged-audio folder this session is reading (" +
                                             staging.string() + "), so the export won’t write over it. Choose a "
                                                                "different name or folder.");

    const auto clean = dir.folder("clean");
    dir.file("clean/.hidden/file");
    // A link that leads nowhere must not stop the walk, since no source can be behind it.
    fs::create_symlink(dir.path / "nowhere", clean / "dangling");
    EXPECT_EQ(refusal(clean), "clean");
    // Found only if the walk enters hidden folders and compares what a link points to. The error's
    // url is the link, while its reason quotes the path of the source.
    fs::create_symlink(aaf, clean / ".hidden/link-to-aaf");
    EXPECT_EQ(set.sources().size(), 2u);
    try {
        ExportDestinationPolicy::inspectTree(clean, set);
        FAIL();
    } catch (const ExportDestinationError& e) {
        EXPECT_EQ(e.kind(), ExportDestinationError::Case::protectedSource);
        EXPECT_EQ(e.url(), clean / ".hidden/link-to-aaf");
        EXPECT_EQ(e.reason(), "it is the AAF this session is reading (" + aaf.string() + ")");
    }
    fs::remove(clean / ".hidden/link-to-aaf");
    // A hard link has another path but the same inode, so it is caught by file identity and not by
    // comparing names.
    fs::create_hard_link(aaf, clean / "hard.aaf");
    EXPECT_NE(refusal(clean), "clean");
    fs::remove(clean / "hard.aaf");

    fs::path deep = dir.folder("deep");
    // One level more than the 64 allowed by default. A tree that is too deep is refused, not
    // approved on the part already seen.
    for (int i = 0; i < 65; ++i)
        deep /= "d";
    fs::create_directories(deep);
    EXPECT_EQ(refusal(dir.path / "deep"), "“deep” can’t be replaced, because what it currently contains could not be "
                                          "established — it is nested more than 64 levels deep. Nothing was changed.");

    if (::geteuid() != 0) {
        const auto locked = dir.folder("locked/inner");
        // The outer folder can still be listed but "inner" cannot. Contents that cannot be read
        // lead to a refusal, because a source might be among them.
        fs::permissions(locked, fs::perms::none);
        EXPECT_EQ(refusal(dir.path / "locked"),
                  "“locked” can’t be replaced, because what it currently contains could not be established — “inner” "
                  "could not be listed (Permission denied). Nothing was changed.");
    }
}

TEST(ExportDestinationPolicy, TreeEntryLimitCountsTheWholeTree)
{
    ScratchFolder dir;
    dir.file("t/a");
    dir.file("t/sub/b");
    dir.file("t/sub/deeper/c"); // t holds a, sub, b, deeper, c: five entries
    // The limits are the depth and then the number of entries. No folder here ever holds more than
    // two entries, so a count kept per folder would not reach five. Adding d makes six in the
    // whole tree and trips the limit.
    const ExportDestinationPolicy::TreeLimits five{64, 5};
    EXPECT_NO_THROW(ExportDestinationPolicy::inspectTree(dir.path / "t", {}, five));
    dir.file("t/sub/deeper/d");
    try {
        ExportDestinationPolicy::inspectTree(dir.path / "t", {}, five);
        FAIL();
    } catch (const ExportDestinationError& e) {
        EXPECT_EQ(e.reason(), "it holds more than 5 items");
    }
    // Exactly at the depth limit passes; one level more does not.
    EXPECT_NO_THROW(ExportDestinationPolicy::inspectTree(dir.path / "t", {}, {2, 100}));
    // sub is one level below t and deeper is two, so a depth of 2 lets the walk finish and a depth
    // of 1 does not.
    EXPECT_THROW(ExportDestinationPolicy::inspectTree(dir.path / "t", {}, {1, 100}), ExportDestinationError);
}

TEST(ExportDestinationPolicy, ErrorTexts)
{
    EXPECT_EQ(ExportDestinationError::unsafeOutputName(".x").description(),
              "“.x” is not a plain file name, so it can’t be written into the chosen folder.");
    // reason() gives a clause without a full stop, so that it can be set into a longer sentence.
    EXPECT_EQ(ExportDestinationError::unsafeOutputName(".x").reason(), "“.x” is not a plain file name");
    // The last reason is placed after "because", so a reason must read as a lower-case clause. The
    // number of attempts is passed in by the caller.
    EXPECT_EQ(ExportDestinationError::noLocationAccepted(3, "it is not writable").description(),
              "No export folder was accepted after 3 attempts — the last one was refused because it is not writable. "
              "Nothing was exported. " + std::string(summary));
    EXPECT_EQ(ExportSafetyError("a medium moved").description(),
              "This AAF can’t be exported right now because a medium moved, so the export cannot prove a destination "
              "is safe. Reopen the file and try again.");
}

} // namespace
} // namespace turnvale
