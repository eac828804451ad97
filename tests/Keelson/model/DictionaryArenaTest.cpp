/*
 * Checks where dictionary values get their storage. The arena of the innermost open Scope supplies
 * it, so a value assigned under another arena's scope becomes independent of the first arena. The
 * tests look at ownership by address and read values back after an arena is gone or after much
 * interleaved growth.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Keelson/model/DictionaryArena.h"
#include "Keelson/model/DocumentDictionary.h"

namespace keelson {
namespace {

DictValue sampleRecord(int i) {
    DictValue record = DictValue::map();
    record["clip_index"_key] = i;
    record["timeline_start_edit_units_beyond_short_text"_key] = "a text long enough to leave the short-string buffer";
    DictValue path = DictValue::list();
    // The last element repeats the record number, so a record read from the wrong place is
    // noticed.
    for (int position : {1, 2, i}) path.append(position);
    record["component_path"_key] = std::move(path);
    DictValue fade = DictValue::map();
    fade["present"_key] = false;
    fade["kind"_key] = "none";
    record["fade_in"_key] = std::move(fade);
    return record;
}

TEST(DictionaryArenaTest, ValuesMadeInAScopeLiveInItsArenaAndCopiesMoveToAnother) {
    DocumentDictionary kept;
    auto arena = std::make_unique<DictionaryArena>();
    {
        const DictionaryArena::Scope scope(arena.get());
        DictValue list = DictValue::list();
        for (int i = 1; i <= 2000; ++i) list.append(sampleRecord(i));
        EXPECT_GT(arena->bytesUsed(), std::size_t{2000} * 64);
        EXPECT_TRUE(arena->owns(&list[0]));
        EXPECT_TRUE(arena->owns(list[0].find("fade_in"_key)->find("kind"_key)->asText().data()));
        EXPECT_EQ(list[1999]["component_path"_key][2], DictValue(2000));
        EXPECT_EQ((*list[0].find("fade_in")->find("kind")).asText(), "none");

        // What must outlive the arena is copied with the other arena current.
        const DictionaryArena::Scope keptScope(&kept.arena());
        // Index 5 holds record 6, since the numbering starts at 1.
        kept.root() = list[5];
        EXPECT_FALSE(arena->owns(kept.root().find("fade_in"_key)));
    }
    // The list that used this arena has already gone out of scope; from here the kept copy must
    // stand on its own.
    arena.reset();
    const DictionaryArena::Scope keptScope(&kept.arena());
    EXPECT_EQ(kept.root(), sampleRecord(6));
}

TEST(DictionaryArenaTest, LargeListsAndReusedBlocksStayApart) {
    // Each round destroys its arena before the next one is made, so later rounds can be given
    // memory used before.
    for (int round = 0; round < 3; ++round) {
        DictionaryArena arena;
        const DictionaryArena::Scope scope(&arena);
        DictValue big = DictValue::list(100000); // a block of its own
        DictValue small = DictValue::list();
        for (int i = 0; i < 100000; ++i) {
            big.append(i);
            // Texts are stored between appends to the big list. Every tenth number gives 10000
            // texts, so index 9999 holds "99990".
            if (i % 10 == 0) small.append(std::to_string(i));
        }
        EXPECT_TRUE(arena.owns(big.items().data()));
        EXPECT_EQ(big[99999], DictValue(99999));
        EXPECT_EQ(small[9999].asText(), "99990");
        int local = 0;
        EXPECT_FALSE(arena.owns(&local));
    }
}

} // namespace
} // namespace keelson
