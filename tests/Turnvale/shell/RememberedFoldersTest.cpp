/*
 * Checks that a remembered folder is offered again only while the path still leads to the
 * directory that was stored. Each kind has a path key in QSettings and, if the path existed when
 * stored, an identity key beside it. The main test works through one scratch folder in sequence,
 * so each step depends on the file system state left by the one before.
 */
#include "Turnvale/shell/RememberedFolders.h"
#include "tests/support/ScratchFolder.h"

#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

using testsupport::ScratchFolder;

TEST(RememberedFolders, IdentityTextIsDecimalWithAFull64BitDevice)
{
    // 0x100000001 is 2^32 + 1, so a device cut to 32 bits would print as 1. The next case uses
    // 2^64 - 1, which a signed conversion would print as -1.
    EXPECT_EQ(folderIdentityText({0x100000001ULL, 42, FileIdentity::Kind::directory}), "4294967297:42");
    EXPECT_EQ(folderIdentityText({0, 18446744073709551615ULL, FileIdentity::Kind::file}), "0:18446744073709551615");
    EXPECT_EQ(rememberedFolderIdentityKey(RememberedFolderKind::export_), "Turnvale.lastOpenDirectory.export.identity");
}

TEST(RememberedFolders, AcceptedOnlyWhileStillTheSameDirectory)
{
    ScratchFolder scratch;
    QSettings settings(QString::fromStdString((scratch.path() / "settings.ini").string()), QSettings::IniFormat);
    const fs::path folder = scratch.path() / "aaf";
    fs::create_directory(folder);
    const fs::path keep = scratch.path() / "kept";
    rememberFolder(folder, RememberedFolderKind::aaf, settings);
    // Appending an empty component adds a trailing separator, and paths compare by component, so a
    // result without the separator would not be equal.
    EXPECT_EQ(rememberedFolder(RememberedFolderKind::aaf, settings), folder / "");
    EXPECT_EQ(settings.value("Turnvale.lastOpenDirectory.aaf.identity").toString().toStdString(),
              folderIdentityText(FileIdentity::probePath(folder).identity));

    // Recreated at the same path while the old one still exists elsewhere, so
    // it cannot get the old inode back.
    fs::rename(folder, keep);
    fs::create_directory(folder);
    EXPECT_EQ(rememberedFolder(RememberedFolderKind::aaf, settings), std::nullopt);
    EXPECT_TRUE(settings.contains("Turnvale.lastOpenDirectory.aaf")); // nothing removed

    fs::remove(folder);
    // The link leads to the very directory that was remembered, now at its new place. Refusal here
    // shows that a matching target is not enough: the path itself must not have become a link.
    fs::create_directory_symlink(keep, folder);
    EXPECT_EQ(rememberedFolder(RememberedFolderKind::aaf, settings), std::nullopt);

    // Stored while absent: no identity, accepted once it is a directory.
    const fs::path later = scratch.path() / "later";
    rememberFolder(later, RememberedFolderKind::video, settings);
    EXPECT_FALSE(settings.contains("Turnvale.lastOpenDirectory.video.identity"));
    EXPECT_EQ(rememberedFolder(RememberedFolderKind::video, settings), std::nullopt);
    fs::create_directory(later);
    EXPECT_EQ(rememberedFolder(RememberedFolderKind::video, settings), later / "");

    // A file is remembered with its identity but never offered.
    const fs::path file = scratch.path() / "file.aaf";
    { std::FILE* f = std::fopen(file.c_str(), "w"); std::fclose(f); }
    rememberFolder(file, RememberedFolderKind::export_, settings);
    EXPECT_TRUE(settings.contains("Turnvale.lastOpenDirectory.export.identity"));
    EXPECT_EQ(rememberedFolder(RememberedFolderKind::export_, settings), std::nullopt);
}

TEST(RememberedFolders, RealHomeAndVersion)
{
    const fs::path home = realHomeDirectory();
    EXPECT_TRUE(home.is_absolute());
    EXPECT_EQ(appShortVersion(), "0"); // no application version set in tests
}

} // namespace
} // namespace turnvale
