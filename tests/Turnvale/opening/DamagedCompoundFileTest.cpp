/*
 * These tests write small compound files to a scratch folder and load them through
 * AAFParserSelector, to check how a file that cannot be opened is explained to the user. Both
 * start from the same well-formed container; one damages its directory chain, the other leaves it
 * whole but without a sequence.
 */
#include "Turnvale/opening/AAFParserSelector.h"

#include "OpeningTestSupport.h"
#include "tests/support/CFBBuilder.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

namespace fs = std::filesystem;

// A well-formed compound file that holds one stream and nothing of an AAF.
testsupport::CFBBuilder::Result smallCompoundFile()
{
    testsupport::CFBBuilder builder;
    // At 5000 bytes the stream is over the format's usual 4096-byte limit for mini streams, so it
    // is kept in ordinary sectors.
    builder.addStream(0, "Notes", testsupport::patternBytes(5000, 7));
    return builder.build();
}

// A chain whose entry names its own sector has no end, so the reader has to notice the loop
// instead of following it.
TEST(DamagedCompoundFile, LoopingDirectoryChainIsCorrupted)
{
    openingtest::ScratchFolder scratch;
    auto built = smallCompoundFile();
    // The directory sector's FAT entry points at itself.
    built.setUInt32(built.fatEntryOffset(built.dirSectors[0]), built.dirSectors[0]);
    const fs::path file = scratch.path() / "loop.aaf";
    openingtest::writeBytes(file, built.bytes);
    const auto result = AAFParserSelector::load(file, {});
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->message, "This file is corrupted, not merely cut off \u2014 its internal structure loops back on itself.");
    EXPECT_EQ(result.failure->suggestion,
              "A fresh export from your editing system is the only remedy; copying the same file again won\u2019t help.");
    // The technical detail is kept apart from the message, and just its opening words are checked.
    EXPECT_NE(result.failure->diagnostic->find("Recorded while reading ("), std::string::npos);
}

// The container is sound here, so the message is about what the file holds, not about damage.
TEST(DamagedCompoundFile, CompoundFileWithoutACompositionIsExplained)
{
    openingtest::ScratchFolder scratch;
    const fs::path file = scratch.path() / "nothing.aaf";
    openingtest::writeBytes(file, smallCompoundFile().bytes);
    const auto result = AAFParserSelector::load(file, {});
    ASSERT_EQ(result.status, AAFDocumentLoadStatus::failed);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->title, "Couldn\u2019t open \u201Cnothing.aaf\u201D");
    EXPECT_EQ(result.failure->message, "This file contains 0 audio sources but no sequence \u2014 it looks like a bin or "
                                       "clip export, not a sequence export.");
    EXPECT_EQ(result.failure->suggestion, "In your editing system, select the sequence itself and export that as an AAF.");
}

} // namespace
} // namespace turnvale
