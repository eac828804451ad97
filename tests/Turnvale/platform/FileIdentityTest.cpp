/*
 * Checks how a path is probed on disk and how paths are compared as text alone. A probe tells
 * present, absent and failed apart and describes the item at the name itself, even when that is a
 * link. The lexical helpers are given paths that need not exist.
 */
#include "Turnvale/platform/FileIdentity.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

using namespace turnvale;

namespace {

// Drops the outcome of the probe, so it suits only paths known to be present.
FileIdentity probedIdentity(const std::filesystem::path& path)
{
    return FileIdentity::probePath(path).identity;
}

} // namespace

TEST(FileIdentity, ProbesDoNotFollowTheFinalLink)
{
    exporttest::ScratchFolder scratch;
    std::ofstream(scratch.path / "file") << "x";
    std::filesystem::create_symlink(scratch.path / "file", scratch.path / "link");
    std::filesystem::create_symlink(scratch.path / "nowhere", scratch.path / "dangling");
    struct Row {
        std::filesystem::path path;
        FileIdentity::Probe::Case result;
        FileIdentity::Kind kind;
        int error;
    };
    const std::vector<Row> rows = {
        {scratch.path / "file", FileIdentity::Probe::Case::present, FileIdentity::Kind::file, 0},
        {scratch.path, FileIdentity::Probe::Case::present, FileIdentity::Kind::directory, 0},
        {scratch.path / "link", FileIdentity::Probe::Case::present, FileIdentity::Kind::symlink, 0},
        {scratch.path / "dangling", FileIdentity::Probe::Case::present, FileIdentity::Kind::symlink, 0},
        {"/dev/null", FileIdentity::Probe::Case::present, FileIdentity::Kind::other, 0},
        {scratch.path / "missing", FileIdentity::Probe::Case::absent, FileIdentity::Kind::other, 0},
        // a parent that is a regular file: failed with ENOTDIR, not absent
        {scratch.path / "file" / "child", FileIdentity::Probe::Case::failed, FileIdentity::Kind::other, ENOTDIR},
    };
    for (const Row& row : rows) {
        const auto probe = FileIdentity::probePath(row.path);
        EXPECT_EQ(probe.kind, row.result) << row.path;
        // Only a present item has its kind compared; the kind in the absent and failed rows is a
        // filler.
        if (probe.isPresent()) {
            EXPECT_EQ(probe.identity.kind, row.kind) << row.path;
        }
        // An absent item reports 0 as well, so the error number alone cannot tell it from a
        // present one.
        EXPECT_EQ(probe.errorNumber, row.error) << row.path;
    }
    EXPECT_NE(probedIdentity(scratch.path / "file"), probedIdentity(scratch.path / "link"));
    // No open descriptor is negative, so there is nothing to identify and the result tests as
    // false.
    EXPECT_FALSE(FileIdentity::probeDescriptor(-1));
}

TEST(FileIdentity, LexicalPaths)
{
    // Going up from the root stays at the root, while the relative "a/../b" comes back untouched.
    const std::vector<std::pair<std::string, std::string>> normalized = {
        {"/a/./b/../c", "/a/c"}, {"/..", "/"}, {"/../..", "/"}, {"/a/b/", "/a/b"}, {"a/../b", "a/../b"},
    };
    for (const auto& [input, expected] : normalized)
        EXPECT_EQ(lexicallyNormalizedURL(input), expected) << input;
    struct Inside {
        const char* inner;
        const char* outer;
        bool inside;
    };
    // "/ab" begins with the characters of "/a" but is a sibling, so whole components must be
    // compared. "/a/x/../b" counts as "/a/b".
    const std::vector<Inside> rows = {
        {"/a/b", "/a", true}, {"/a", "/a", false}, {"/ab", "/a", false}, {"/a/x/../b", "/a", true}, {"/a", "/a/b", false},
    };
    for (const Inside& row : rows)
        EXPECT_EQ(pathIsStrictlyInside(row.inner, row.outer), row.inside) << row.inner << " in " << row.outer;
}
