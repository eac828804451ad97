/*
 * Checks that writeFileAtomically puts a new file at the target's name instead of writing into the
 * old one, which a second hard link to the old file makes visible.
 */
#include "Turnvale/platform/AtomicFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

using namespace turnvale;

TEST(AtomicFile, ReplacesByRenameAndLeavesLinkedFilesAlone)
{
    testsupport::ScratchFolder scratch;
    const auto target = scratch.path() / "peaks.wf";
    std::ofstream(target) << "old";
    std::filesystem::create_hard_link(target, scratch.path() / "elsewhere");
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    writeFileAtomically(target, bytes);
    EXPECT_EQ(testsupport::readText(target), "new");
    EXPECT_EQ(testsupport::readText(scratch.path() / "elsewhere"), "old");
    // The two entries are the target and its former hard link, elsewhere.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 2); // no temporary left
    EXPECT_THROW(writeFileAtomically(scratch.path() / "missing" / "x", bytes), std::system_error);
}
