/*
 * Follows an audio output name through its two checks: authorizeAudioOutputs decides, when the
 * destination is chosen, whether a name is to be created or may replace a file, and
 * verifiedDisposition looks at the disk again just before writing. The tests change the folder
 * between the two steps and expect a refusal whenever the item found is not the one agreed to.
 * Files are told apart by identity rather than by path, which is how a hard link to a protected
 * source is caught. Refusals are compared by their full reason text.
 */
#include "Turnvale/export/AudioDestinationAuthorization.h"

#include "Turnvale/export/ExportFileNames.h"
#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using exporttest::readAll;
using exporttest::ScratchFolder;
using Disposition = AudioDestinationAuthorization::Disposition;
namespace fs = std::filesystem;

// A scratch home with an output folder, an opened AAF and a staged cache file, the last two
// registered as protected. Each test builds its own, so files planted by one do not reach another.
struct Destination {
    Destination()
    {
        home = dir.folder("home");
        out = dir.folder("home/out");
        aaf = dir.file("home/src/Cut.aaf", "the source");
        staged = dir.file("home/.cache/s/0.wav", "staged");
        policy.homeDirectory = home;
        // Fixed volume facts keep the outcome independent of the file system the tests happen to
        // run on.
        policy.volumeFacts = [](const fs::path&) { return ExportVolumeFacts{"uuid:1", false, true, true, true, false}; };
        // Must come after the home directory and the volume facts are set, since evaluate belongs
        // to the policy that holds them.
        location = policy.evaluate(out, ApprovedLocation::DirectoryRole::destination);
        // Identities are probed from disk here, so both files have to exist by this point.
        sources = ProtectedSourceSet({{FileIdentity::probePath(aaf).identity, ProtectedSource::Role::openedAAF, {aaf.string()}},
                                      {FileIdentity::probePath(staged).identity, ProtectedSource::Role::stagedCacheFile, {staged.string()}}});
    }
    // Only the names approved for replacement are folded here; the output names go in as written.
    // That is how "DIALOG.WAV" can approve "Dialog.wav".
    AudioDestinationAuthorization authorize(const std::vector<std::string>& names, const std::set<std::string>& replace) const
    {
        std::set<std::string> folded;
        for (const auto& n : replace)
            folded.insert(foldFileName(n));
        return authorizeAudioOutputs(location, names, folded, policy, sources);
    }
    // Turns a refusal into its reason so that it can be compared as text. "ok" means nothing was
    // thrown; an exception of another type passes through and fails the test.
    static std::string refusal(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const ExportDestinationError& e) {
            return e.reason();
        }
        return "ok";
    }

    ScratchFolder dir;
    fs::path home, out, aaf, staged;
    ExportDestinationPolicy policy;
    ApprovedLocation location;
    ProtectedSourceSet sources;
};

TEST(AudioDestinationAuthorization, UnsafeNames)
{
    Destination d;
    // White space alone, or before the extension, names nothing either.
    for (const std::string name :
        {"", ".", "..", "a/b", ".wav", "../x.wav", "   ", "   .wav", " \t.aaf", "  .aaf.aaf"}) {
        EXPECT_EQ(Destination::refusal([&] { d.authorize({name}, {}); }), "“" + name + "” is not a plain file name");
        EXPECT_THROW(safeOutputURL(name, d.out), ExportDestinationError);
    }
    EXPECT_EQ(safeOutputURL("a.wav", d.out), d.out / "a.wav");
    const auto auth = d.authorize({"a.wav"}, {});
    // "b.wav" is a plain name, but it was not among the names authorised, and that is refused with
    // the same text.
    EXPECT_EQ(Destination::refusal([&] { auth.verifiedDisposition("b.wav"); }), "“b.wav” is not a plain file name");
}

TEST(AudioDestinationAuthorization, AuthorisingAndVerifying)
{
    Destination d;
    d.dir.file("home/out/Keep.wav", "keep");
    const auto replaced = d.dir.file("home/out/Dialog.wav", "old take");
    d.dir.folder("home/out/Folder.wav");
    fs::create_symlink(d.aaf, d.out / "Link.wav");

    // Keep.wav exists but is not in the replace set. Authorising still records it as createNew,
    // and the clash surfaces only in verifiedDisposition.
    const auto auth = d.authorize({"New.wav", "Keep.wav", "Dialog.wav"}, {"DIALOG.WAV"});
    EXPECT_EQ(auth.outputs.at("New.wav"), Disposition::createNew());
    EXPECT_EQ(auth.outputs.at("Keep.wav"), Disposition::createNew());
    // Only letter case differs from the name agreed to: still a replacement.
    EXPECT_EQ(auth.outputs.at("Dialog.wav").kind, Disposition::Kind::replace);

    EXPECT_EQ(auth.verifiedDisposition("New.wav"), Disposition::createNew());
    EXPECT_EQ(Destination::refusal([&] { auth.verifiedDisposition("Keep.wav"); }),
              "something with that name appeared after you chose the destination, and it was not approved for "
              "replacement");
    const auto exact = d.authorize({"Dialog.wav"}, {"dialog.wav"});
    EXPECT_EQ(exact.verifiedDisposition("Dialog.wav"), Disposition::replace(FileIdentity::probePath(replaced).identity));

    // Deleted, then recreated under the same name (a new inode).
    fs::rename(replaced, d.dir.path / "aside.wav");
    // With the old take moved away the name is free, yet approval to replace does not turn into
    // permission to create.
    EXPECT_EQ(Destination::refusal([&] { exact.verifiedDisposition("Dialog.wav"); }),
              "the file approved for replacement is no longer there");
    // The old take still exists as aside.wav and holds its inode, so the new file is certain to
    // have a different identity.
    d.dir.file("home/out/Dialog.wav", "impostor");
    EXPECT_EQ(Destination::refusal([&] { exact.verifiedDisposition("Dialog.wav"); }),
              "the item there now is not the one approved for replacement");

    EXPECT_EQ(Destination::refusal([&] { d.authorize({"Folder.wav"}, {"folder.wav"}); }),
              "a folder has that name, and an export never replaces a folder");
    // A link to the source is refused as the source before its kind is looked at.
    EXPECT_EQ(Destination::refusal([&] { d.authorize({"Link.wav"}, {"Link.wav"}); }),
              "it is the AAF this session is reading (" + d.aaf.string() + ")");
    // This link leads to a file that is not protected, so the refusal comes from the item's kind
    // instead of from the source check.
    const auto other = d.dir.file("home/elsewhere.wav");
    fs::create_symlink(other, d.out / "Other.wav");
    EXPECT_EQ(Destination::refusal([&] { d.authorize({"Other.wav"}, {"Other.wav"}); }),
              "the item with that name is not a regular file");
    EXPECT_EQ(readAll(d.aaf).size(), 10u);
}

TEST(AudioDestinationAuthorization, ApprovedFileTurnedIntoASource)
{
    Destination d;
    const auto target = d.dir.file("home/out/Mix.wav", "mine");
    // One name approved for replacement and one new name, so that both dispositions are tested
    // against a source slipped in later.
    const auto auth = d.authorize({"Mix.wav", "Stem.wav"}, {"Mix.wav"});
    const auto aafBefore = FileIdentity::probePath(d.aaf).identity;

    // Swapped for a hard link to the opened AAF between approval and writing.
    fs::remove(target);
    // A hard link shares the AAF's identity, so writing in place through Mix.wav would overwrite
    // the source itself.
    fs::create_hard_link(d.aaf, target);
    EXPECT_EQ(Destination::refusal([&] { auth.verifiedDisposition("Mix.wav"); }),
              "the item there now is not the one approved for replacement");
    // A new name that now resolves to a staged file.
    fs::create_hard_link(d.staged, d.out / "Stem.wav");
    EXPECT_EQ(Destination::refusal([&] { auth.verifiedDisposition("Stem.wav"); }),
              "something with that name appeared after you chose the destination, and it was not approved for "
              "replacement");
    EXPECT_EQ(FileIdentity::probePath(d.aaf).identity, aafBefore);
    // "the source" is 10 bytes; the size and identity together show that the refusals left the AAF
    // untouched.
    EXPECT_EQ(readAll(d.aaf).size(), 10u);

    // A replacement approved while it was already a hard link to a source.
    EXPECT_EQ(Destination::refusal([&] { d.authorize({"Mix.wav"}, {"mix.wav"}); }),
              "it is the AAF this session is reading (" + d.aaf.string() + ")");
}

} // namespace
} // namespace turnvale
