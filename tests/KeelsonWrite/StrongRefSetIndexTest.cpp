/*
 * Pins the byte layout of two kinds of index stream, the set and the vector, by serializing,
 * parsing and comparing whole values. Both begin with a count and two more four-byte numbers; a
 * set adds a key property ID and a key size before its entries. Malformed input must fail with an
 * exact message, which also shows which check ran first. The rest covers handing out new local
 * keys and building the storage names that those keys lead to.
 */
#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/StrongRefSetIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using keelsonwrite::CFBWriteError;
using keelsonwrite::SourceStructureFailure;
using keelsonwrite::StrongRefSetIndex;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(StrongRefSetIndex, EmptySetSerializesToItsFifteenBytesAndBack)
{
    const Bytes bytes = StrongRefSetIndex::serializeSet(1, 0xFFFFFFFFu, 0x4401, 32, {});
    // Three four-byte numbers come first, the count 0, then 1, then 0xFFFFFFFF. After them come
    // 0x4401 as 01 44 and the key size 32 as 0x20: 12 + 2 + 1 = 15 bytes.
    EXPECT_EQ(bytes, (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x44, 0x20}));
    const StrongRefSetIndex parsed = StrongRefSetIndex::parseSet(bytes);
    EXPECT_EQ(parsed, (StrongRefSetIndex{1, 0xFFFFFFFFu, 0x4401, 32, {}}));
}

TEST(StrongRefSetIndex, SetWithEntriesRoundTripsInStreamOrder)
{
    std::vector<StrongRefSetIndex::Entry> entries;
    // The keys are deliberately out of order, so sorting on either the write or the read side
    // would break the comparison.
    for (std::uint32_t k : {7u, 2u, 0x1000u}) {
        Bytes key(16);
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(k + i);
        entries.push_back({k, k + 1, key});
    }
    const Bytes bytes = StrongRefSetIndex::serializeSet(0x1001, 3, 0x0101, 16, entries);
    // Each entry takes 4 bytes of local key, 4 for the second number and 16 of key, hence 24;
    // three of them make 15 + 72 = 87.
    ASSERT_EQ(bytes.size(), 15u + 3 * 24);
    const StrongRefSetIndex parsed = StrongRefSetIndex::parseSet(bytes);
    EXPECT_EQ(parsed, (StrongRefSetIndex{0x1001, 3, 0x0101, 16, entries}));
}

TEST(StrongRefSetIndex, MalformedIndexesFailWithTheirTexts)
{
    // A set header claiming 2 entries of 40 bytes but carrying 40 bytes of body.
    Bytes twoEntriesShort(55, 0);
    // Two entries with 32-byte keys need 15 + 80 = 95 bytes, and the buffer has 55.
    twoEntriesShort[0] = 2;
    twoEntriesShort[14] = 32;
    // Byte 14 (key size) 24 is refused before the length is compared.
    Bytes badKeySize(15, 0);
    // The count of 9 makes the length wrong as well, so the key size message can only appear if
    // that check runs first.
    badKeySize[0] = 9;
    badKeySize[14] = 24;
    // A count that would overflow 32-bit size arithmetic.
    Bytes hugeCount(15, 0xFF);
    // A valid key size lets the input reach the length check. In 32 bits, 4294967295 * 40 would
    // wrap to 4294967256, so the product in the message must be computed in a wider type or
    // printed unmultiplied.
    hugeCount[14] = 32;
    // The count says 2, which needs 12 + 8 = 20 bytes, but only one key follows the header.
    Bytes vectorShort{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    Bytes vectorHuge(12, 0xFF);

    struct Case {
        const char* name;
        Bytes bytes;
        bool vector;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"set too short", Bytes(14, 0), false, "set index too short: 14"},
        {"set key size", badKeySize, false, "set index key size 24"},
        {"set size", twoEntriesShort, false, "set index size 55 != 15 + 2*40"},
        {"set count overflow", hugeCount, false, "set index size 15 != 15 + 4294967295*40"},
        {"vector too short", Bytes(11, 0), true, "vector index too short: 11"},
        {"vector size", vectorShort, true, "vector index size 16 != 12 + 2*4"},
        {"vector count overflow", vectorHuge, true, "vector index size 12 != 12 + 4294967295*4"},
    };
    for (const Case& c : cases) {
        try {
            if (c.vector)
                StrongRefSetIndex::parseVector(c.bytes);
            else
                StrongRefSetIndex::parseSet(c.bytes);
            // A non-fatal failure, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": parsed";
        } catch (const CFBWriteError& e) {
            EXPECT_EQ(e.kind(), CFBWriteError::Kind::invalidArgument) << c.name;
            EXPECT_EQ(e.text(), c.text) << c.name;
        }
    }
}

TEST(StrongRefSetIndex, VectorRoundTripsAndAllocatesTheNextFreeKey)
{
    const Bytes bytes = StrongRefSetIndex::serializeVector(7, 0xFFFFFFFFu, {3, 5});
    EXPECT_EQ(bytes, (Bytes{2, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 5, 0, 0, 0}));
    StrongRefSetIndex::VectorIndex index = StrongRefSetIndex::parseVector(bytes);
    EXPECT_EQ(index, (StrongRefSetIndex::VectorIndex{7, 0xFFFFFFFFu, {3, 5}}));

    // The new key comes from the stored next free key, 7, and not from the gap at 4. It is
    // appended to the list and the counter moves on to 8.
    EXPECT_EQ(index.allocateLocalKey(), 7u);
    EXPECT_EQ(index, (StrongRefSetIndex::VectorIndex{8, 0xFFFFFFFFu, {3, 5, 7}}));
}

TEST(StrongRefSetIndex, SpentKeySpaceFailsAndLeavesTheIndexAlone)
{
    // Adding one to this counter would wrap it to 0 and let old keys be handed out again, so the
    // allocation has to fail.
    StrongRefSetIndex::VectorIndex index{0xFFFFFFFFu, 4, {1}};
    const auto before = index;
    try {
        index.allocateLocalKey();
        ADD_FAILURE() << "allocated";
    } catch (const SourceStructureFailure& e) {
        EXPECT_EQ(e.kind(), SourceStructureFailure::Kind::limitExceeded);
        EXPECT_EQ(e.text(), "strong-ref vector local keys exhausted (next_free_key == 0xffffffff)");
    }
    // The failed call must not have appended a key or moved the counter.
    EXPECT_EQ(index, before);
}

TEST(StrongRefSetIndex, MemberStorageNamesUseLowerCaseHex)
{
    // 26 is 0x1a. The digits are not padded, and zero still yields one digit.
    EXPECT_EQ(keelsonwrite::memberStorageName("Mobs", 26), "Mobs{1a}");
    EXPECT_EQ(keelsonwrite::memberStorageName("Mobs", 0), "Mobs{0}");
    EXPECT_EQ(keelsonwrite::memberStorageName("Slots", 255), "Slots{ff}");
    EXPECT_EQ(keelsonwrite::memberStorageName("E", 0xFFFFFFFFu), "E{ffffffff}");
}

} // namespace
