#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Keelson/model/DictionaryArena.h"
#include "Keelson/model/DocumentDictionary.h"

namespace keelson {
namespace {

DocumentDictionary sampleRecord(int i) {
    DocumentDictionary record = DocumentDictionary::object();
    record["clip_index"] = i;
    record["timeline_start_edit_units_beyond_short_text"] = "a text long enough to leave the short-string buffer";
    record["component_path"] = DocumentDictionary::array({1, 2, i});
    record["fade_in"] = {{"present", false}, {"kind", "none"}};
    return record;
}

TEST(DictionaryArenaTest, ValuesMadeInAScopeLiveInItsArenaAndMixWithHeapValues) {
    DocumentDictionary kept;
    auto arena = std::make_unique<DictionaryArena>();
    {
        // Made on the heap and freed inside the scope: goes back to the heap.
        auto fromHeap = std::make_unique<DocumentDictionary>(sampleRecord(0));
        const DictionaryArena::Scope scope(arena.get());
        DocumentDictionary list = DocumentDictionary::array();
        for (int i = 1; i <= 2000; ++i) list.push_back(sampleRecord(i));
        EXPECT_GT(arena->bytesUsed(), std::size_t{2000} * 64);
        EXPECT_TRUE(arena->owns(&list.get_ref<DocumentDictionary::array_t&>()[0]));
        EXPECT_FALSE(arena->owns(&*fromHeap->get_ref<DocumentDictionary::object_t&>().begin()));
        (*fromHeap)["component_path"].push_back(list[4]); // arena memory inside a heap value
        EXPECT_EQ(list[1999]["component_path"][2], 2000);
        EXPECT_EQ(list[0]["fade_in"]["kind"], "none");
        fromHeap.reset();

        // What must outlive the arena is copied with the heap current.
        const DictionaryArena::Scope heap(nullptr);
        kept = list[5];
    }
    arena.reset();
    EXPECT_EQ(kept, sampleRecord(6));
}

TEST(DictionaryArenaTest, LargeListsAndReusedBlocksStayApart) {
    for (int round = 0; round < 3; ++round) {
        DictionaryArena arena;
        const DictionaryArena::Scope scope(&arena);
        DocumentDictionary big = DocumentDictionary::array();
        big.get_ref<DocumentDictionary::array_t&>().reserve(100000); // a block of its own
        DocumentDictionary small = DocumentDictionary::array();
        for (int i = 0; i < 100000; ++i) {
            big.push_back(i);
            if (i % 10 == 0) small.push_back(std::to_string(i));
        }
        EXPECT_TRUE(arena.owns(big.get_ref<DocumentDictionary::array_t&>().data()));
        EXPECT_EQ(big[99999], 99999);
        EXPECT_EQ(small[9999], "99990");
        int local = 0;
        EXPECT_FALSE(arena.owns(&local));
    }
}

} // namespace
} // namespace keelson
