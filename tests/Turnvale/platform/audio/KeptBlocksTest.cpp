// What a cut that drops the last frames given leaves unheard of the source's count, on
// given histories of the blocks the output gave: at the source's own rate its count
// leads each block and a cut drops a block's silent end first; through the varispeed
// the count is spread over the block.
#include "Turnvale/platform/audio/KeptBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace turnvale;

namespace {

struct GivenBlock {
    std::uint32_t frames;
    std::uint64_t sounding;
    std::uint32_t span;
};

struct BlocksHistory {
    const char* name;
    std::vector<GivenBlock> blocks;
    std::uint64_t forgotten; // dropped by a cut before the question
    std::uint64_t last;      // the frames asked about, newest last
    std::uint64_t sounding;
    bool exact;
};

} // namespace

TEST(KeptBlocks, ACutCountsTheSourcesFramesInWhatItDrops)
{
    const std::vector<BlocksHistory> histories = {
        {"whole blocks at the source's own rate", {{1024, 1024, 1024}, {1024, 1024, 1024}}, 0, 1500, 1500, true},
        // A render that reached the play's end after 300 frames: the rest of its block is
        // silence, and a cut of its last 800 frames drops 76 of the play's.
        {"part of a block that ends the play", {{1024, 1024, 1024}, {1024, 300, 300}}, 0, 800, 76, false},
        {"only the silence after the play's end", {{1024, 1024, 1024}, {1024, 300, 300}}, 0, 500, 0, false},
        {"that block and part of the one before", {{1024, 1024, 1024}, {1024, 300, 300}}, 0, 1500, 776, false},
        {"a fade-out that went silent after 960 frames", {{1024, 960, 960}}, 0, 100, 36, false},
        {"a block of silence", {{1024, 1024, 1024}, {1024, 0, 0}}, 0, 1200, 176, false},
        // Through the varispeed (44.1 kHz for a 48 kHz output): the count spread over
        // the block.
        {"part of a resampled block", {{1024, 941, 1024}}, 0, 512, 471, false},
        {"past the blocks kept", {{1024, 1024, 1024}}, 0, 2000, 1024, false},
        // A cut made: the blocks kept are what the stream still holds.
        {"after a cut within a block that ends the play", {{1024, 1024, 1024}, {1024, 300, 300}}, 800, 424, 424, true},
        {"after a cut within its silence", {{1024, 1024, 1024}, {1024, 300, 300}}, 500, 600, 376, false},
        {"after a cut of whole blocks", {{1024, 1024, 1024}, {512, 512, 512}, {1024, 300, 300}}, 1536, 1024, 1024,
            true},
    };
    for (const BlocksHistory& history : histories) {
        KeptBlocks blocks;
        for (const GivenBlock& block : history.blocks) blocks.keep(block.frames, block.sounding, block.span);
        blocks.forgetLast(history.forgotten);
        bool exact = !history.exact;
        EXPECT_EQ(blocks.soundingOfLast(history.last, &exact), history.sounding) << history.name;
        EXPECT_EQ(exact, history.exact) << history.name;
    }
}
