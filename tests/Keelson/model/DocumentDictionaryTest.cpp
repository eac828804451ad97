/*
 * Tests the dictionary value type: ordered maps, lists, scalars and texts, with their copying,
 * growth and error behaviour. Copies may share an array or a text inside one arena, so much of the
 * work here changes one value and checks that its partner stays as it was. Several tests open a
 * Scope on a DocumentDictionary's arena before making values, and the dictionary is declared first
 * so that it outlives both. Expected values are often built separately, because a copy could share
 * the very storage under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Keelson/model/DocumentDictionary.h"

namespace keelson {
namespace {

// Copies the key texts in entry order, so a test can check order apart from lookup.
std::vector<std::string> keysOf(const DictValue& map) {
    std::vector<std::string> keys;
    for (const DictValue::Entry& entry : map.entries()) keys.emplace_back(entry.key().text());
    return keys;
}

TEST(DocumentDictionaryTest, MapsKeepInsertionOrderAndNullApartFromAbsent) {
    DocumentDictionary dictionary;
    const DictionaryArena::Scope scope(&dictionary.arena());
    DictValue& map = dictionary.root();
    for (int i = 0; i < 40; ++i) map[DictKey::fromText("k" + std::to_string(i))] = i; // grows several times
    // A stored null counts as an entry, which makes 41 with the 40 numbered keys. Writing "k3"
    // again adds nothing and leaves it at index 3.
    map["name"_key] = nullptr;
    map["k3"_key] = "replaced in place";
    EXPECT_EQ(map.size(), 41u);
    EXPECT_EQ(keysOf(map)[3], "k3");
    EXPECT_EQ(map.find("k3")->asText(), "replaced in place");
    EXPECT_EQ(map.find("k39"_key)->asInt(), 39);

    // Stops the test here if the key is absent, since the next line dereferences the result.
    ASSERT_NE(map.find("name"), nullptr);
    EXPECT_TRUE(map.find("name")->isNull());
    EXPECT_EQ(map.find("missing"), nullptr);
    EXPECT_FALSE(map.contains("missing"_key));

    // Removing the first entry moves the rest up without changing their order, and lookups must
    // still find them. A second removal reports that nothing was there.
    EXPECT_TRUE(map.erase("k0"_key));
    EXPECT_FALSE(map.erase("k0"_key));
    EXPECT_EQ(keysOf(map).front(), "k1");
    EXPECT_EQ(keysOf(map).back(), "name");
    EXPECT_EQ(map.find("k39")->asInt(), 39);
}

TEST(DocumentDictionaryTest, AppendedEntriesMatchKeyedWrites) {
    DocumentDictionary dictionary;
    const DictionaryArena::Scope scope(&dictionary.arena());
    DictValue keyed = DictValue::map(2);
    DictValue appended; // null becomes a map
    for (int i = 0; i < 20; ++i) { // past the reserved room and the first capacity
        const DictKey key = DictKey::fromText("a" + std::to_string(i));
        // Every third value is null, so the comparison also covers entries that are present but
        // hold nothing.
        keyed[key] = i % 3 == 0 ? DictValue(nullptr) : DictValue(i);
        DictValue& added = appended.appendEntry(key, i % 3 == 0 ? DictValue(nullptr) : DictValue(i));
        // The returned reference must be the stored entry itself, not a temporary. It is compared
        // at once, before another append can move the array.
        EXPECT_EQ(&added, appended.find(key));
    }
    EXPECT_EQ(appended, keyed);
    // Checks key order separately, so the result does not rest on how map equality treats order.
    EXPECT_EQ(keysOf(appended), keysOf(keyed));
    EXPECT_TRUE(appended.find("a0")->isNull());

    // Appending to a copy that shares the array leaves the original alone.
    DictValue copy = appended;
    copy.appendEntry("extra"_key, "x");
    EXPECT_EQ(appended.size(), 20u);
    EXPECT_FALSE(appended.contains("extra"_key));
    EXPECT_EQ(copy.size(), 21u);
    // The copy must carry over its last old entry as well as gain the new one; 19 is not a
    // multiple of 3, so that entry is a number.
    EXPECT_EQ(copy.find("a19"_key)->asInt(), 19);

    DictValue list = DictValue::list();
    // Only null turns into a map on appendEntry; a list keeps its kind and throws.
    EXPECT_THROW(list.appendEntry("key"_key, 1), std::logic_error);
}

TEST(DocumentDictionaryTest, KeysFromTextMatchKeysWrittenInCode) {
    DictValue map = DictValue::map();
    // A key made from run-time text and one written as a literal must be the same key, or the
    // second write would add a duplicate entry.
    map[DictKey::fromText("clip_index")] = 1;
    map["clip_index"_key] = 2; // the same key, not a second entry
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find("clip_index"_key)->asInt(), 2);
    EXPECT_TRUE("clip_index"_key == DictKey::fromText("clip_index"));
    EXPECT_FALSE("clip_index"_key == "clip_count"_key);
    EXPECT_FALSE(DictKey::fromText("a") == DictKey::fromText("b"));
}

TEST(DocumentDictionaryTest, KindsStayApart) {
    // This has the same 64 bits as -1, so comparing raw bits without the sign would call the two
    // equal.
    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    // Equal whole numbers match whether they were given as signed or unsigned, but integers never
    // match booleans or floating values below.
    EXPECT_EQ(DictValue(std::int64_t{5}), DictValue(std::uint64_t{5}));
    EXPECT_FALSE(DictValue(-1) == DictValue(big));
    EXPECT_FALSE(DictValue(1) == DictValue(true));
    EXPECT_FALSE(DictValue(1) == DictValue(1.0));
    EXPECT_FALSE(DictValue() == DictValue::map());
    EXPECT_FALSE(DictValue::list() == DictValue::map());
    EXPECT_TRUE(DictValue(big).isUnsigned());
    // The flag follows the C++ type that was passed, not the size of the number: 7 is unsigned
    // here and signed on the next line.
    EXPECT_TRUE(DictValue(std::uint32_t{7}).isUnsigned());
    EXPECT_FALSE(DictValue(std::int32_t{7}).isUnsigned());
    EXPECT_TRUE(DictValue(2.5).isFloating());
    EXPECT_FALSE(DictValue(2.5).isInteger());
    // A string literal would convert to bool by the language's built-in rules, so this also checks
    // that the text constructor is chosen.
    EXPECT_TRUE(DictValue("").isText());
}

TEST(DocumentDictionaryTest, CopiesAreDeepAndMovesLeaveNull) {
    DictValue original = DictValue::map();
    // The new key starts as null, and append turns that null into a list.
    original["points"_key].append(1);
    original["name"_key] = "clip";
    DictValue copy = original;
    // Changes a nested list, which a copy of the outer map alone would leave common to both
    // values.
    copy["points"_key].append(2);
    copy["name"_key] = "other";
    EXPECT_EQ(original.find("points")->size(), 1u);
    EXPECT_EQ(original.find("name")->asText(), "clip");
    EXPECT_EQ(copy.find("points")->size(), 2u);

    // A copy of a part into the value that holds it.
    copy = copy["points"_key];
    // The source was inside the map being replaced, so it had to be secured before the old
    // contents were dropped. Both points must survive.
    EXPECT_TRUE(copy.isList());
    EXPECT_EQ(copy.size(), 2u);

    DictValue moved = std::move(original);
    EXPECT_TRUE(original.isNull()); // NOLINT(bugprone-use-after-move): moves leave null
    EXPECT_EQ(moved.size(), 2u);
}

// Copies of a list or map of scalars share its array until one of them
// changes: every way of changing either leaves the other as it was.
TEST(DocumentDictionaryTest, CopiesThatShareAnArrayStayApartOnEveryChange) {
    using Change = std::function<void(DictValue& map, DictValue& list)>;
    // Each change touches either the map or the list and ignores the other argument. The list
    // covers direct writes as well as writes through references, entries and iterators, since each
    // of these must separate a shared array before handing out write access.
    const std::vector<std::pair<const char*, Change>> changes = {
        {"replace a key", [](DictValue& m, DictValue&) { m["hex"_key] = "changed"; }},
        {"add a key", [](DictValue& m, DictValue&) { m["extra"_key] = 1; }},
        {"erase a key", [](DictValue& m, DictValue&) { m.erase("raw"_key); }},
        {"write through find", [](DictValue& m, DictValue&) { *m.find("hex"_key) = 7; }},
        {"write through find by text", [](DictValue& m, DictValue&) { *m.find("hex") = 7; }},
        {"write through entries", [](DictValue& m, DictValue&) { m.entries()[0].value = false; }},
        {"clear a map", [](DictValue& m, DictValue&) { m.clear(); m["new"_key] = 1; }},
        {"append", [](DictValue&, DictValue& l) { l.append(9); }},
        {"remove", [](DictValue&, DictValue& l) { l.removeAt(0); }},
        {"write an element", [](DictValue&, DictValue& l) { l[1] = "x"; }},
        {"write front and back", [](DictValue&, DictValue& l) { l.front() = 0; l.back() = 0; }},
        {"write while iterating", [](DictValue&, DictValue& l) { for (DictValue& e : l) e = nullptr; }},
        {"clear a list", [](DictValue&, DictValue& l) { l.clear(); l.append(5); }},
        {"reserve then append", [](DictValue&, DictValue& l) { l.reserve(10); l.append(5); }},
    };
    // Made anew each time: a copy would share with what it is compared to.
    const auto freshMap = [] {
        // Room for exactly the two entries below, so adding a third key also needs a larger array.
        DictValue map = DictValue::map(2);
        map["raw"_key] = "urn:smpte:umid:060a2b34";
        map["hex"_key] = "060a2b34";
        return map;
    };
    const auto freshList = [] {
        DictValue list = DictValue::list();
        for (int i = 1; i <= 3; ++i) list.append(i);
        return list;
    };
    DocumentDictionary dictionary;
    const DictionaryArena::Scope scope(&dictionary.arena());
    const DictValue mapBefore = freshMap();
    const DictValue listBefore = freshList();
    for (const auto& [name, change] : changes) {
        // Runs both directions, because separating the copy does not prove that changing the
        // original spares the copy.
        for (const bool changeTheCopy : {true, false}) {
            DictValue original = freshMap();
            DictValue originalList = freshList();
            DictValue copy = original;
            DictValue copyList = originalList;
            change(changeTheCopy ? copy : original, changeTheCopy ? copyList : originalList);
            const DictValue& untouched = changeTheCopy ? original : copy;
            const DictValue& untouchedList = changeTheCopy ? originalList : copyList;
            EXPECT_EQ(untouched, mapBefore) << name << (changeTheCopy ? " on the copy" : " on the original");
            EXPECT_EQ(untouchedList, listBefore) << name << (changeTheCopy ? " on the copy" : " on the original");
        }
    }
    // A copy into another arena owns its array.
    const DictValue map = freshMap();
    const DictValue shared = map;
    // Both values are const, so looking at the entries gives no write access and does not separate
    // them; equal addresses show one shared array.
    EXPECT_EQ(shared.entries().data(), map.entries().data());
    DocumentDictionary other;
    {
        const DictionaryArena::Scope otherScope(&other.arena());
        // Here the other arena is current, so the assignment must build a new array there instead
        // of sharing one from the first arena.
        other.root() = map;
    }
    EXPECT_TRUE(other.arena().owns(other.root().entries().data()));
    EXPECT_EQ(other.root(), mapBefore);
}

// A record whose only nested values are empty containers without an array
// (a gain's empty "points") is shared too. Changing the copy and the original
// each in its own way leaves each with its own change only; a nested
// container that has an array, even an empty one, is never shared.
TEST(DocumentDictionaryTest, EmptyNestedContainersShareAndStayApart) {
    DocumentDictionary dictionary;
    const DictionaryArena::Scope scope(&dictionary.arena());
    // A capacity of 0 gives a nested list without an array, and 4 gives an empty list that already
    // has one. The two records compare equal, but only the first kind can be shared.
    const auto freshRecord = [](std::size_t pointsCapacity) {
        DictValue record = DictValue::map(3);
        record["kind"_key] = "constant";
        record["points"_key] = DictValue::list(pointsCapacity);
        record["tangent"_key] = DictValue::map();
        return record;
    };
    using Change = std::function<void(DictValue&)>;
    const std::vector<std::pair<const char*, Change>> changes = {
        {"append to the nested list", [](DictValue& r) { r["points"_key].append(1); }},
        {"append through find", [](DictValue& r) { r.find("points"_key)->append(2); }},
        {"add to the nested map", [](DictValue& r) { r["tangent"_key]["pos"_key] = 0.5; }},
        {"replace the nested list", [](DictValue& r) { r["points"_key] = DictValue::list(4); }},
    };
    // Uses 99 and 9, which no row above writes, so a change that leaks into the other record is
    // recognisable.
    const Change otherChange = [](DictValue& r) {
        r["points"_key].append(99);
        r["tangent"_key]["pos"_key] = 9;
    };
    for (const std::size_t pointsCapacity : {std::size_t{0}, std::size_t{4}}) {
        for (const auto& [name, change] : changes) {
            // Both expected records are made without copying. They serve for both capacities,
            // since reserved room is not part of a value.
            DictValue expectedChanged = freshRecord(0);
            change(expectedChanged);
            DictValue expectedOther = freshRecord(0);
            otherChange(expectedOther);
            for (const bool changeTheCopy : {true, false}) {
                DictValue original = freshRecord(pointsCapacity);
                DictValue copy = original;
                // Expects the same array exactly when the capacity is 0. Reading through const
                // matters: asking a non-const record for its entries could separate the pair
                // before the check.
                EXPECT_EQ(std::as_const(copy).entries().data() == std::as_const(original).entries().data(),
                          pointsCapacity == 0)
                    << name;
                DictValue& changed = changeTheCopy ? copy : original;
                DictValue& other = changeTheCopy ? original : copy;
                // Both sides change, one after the other. In the first row the changed record ends
                // with points [1] and the other with [99], never with both numbers.
                change(changed);
                otherChange(other);
                const std::string where = std::string(name) + " with capacity " + std::to_string(pointsCapacity) +
                                          (changeTheCopy ? " on the copy" : " on the original");
                EXPECT_EQ(changed, expectedChanged) << where;
                EXPECT_EQ(other, expectedOther) << where;
            }
        }
    }
}

TEST(DocumentDictionaryTest, ListsAppendAndRemoveInOrder) {
    DictValue list; // null becomes a list on the first append
    for (int i = 0; i < 100; ++i) list.append(i);
    // Leaves 1 to 99, so index 98 is then the value 99. Removing it leaves 98 elements, 1 to 98.
    list.removeAt(0);
    list.removeAt(98);
    list.removeAt(500); // past the end: nothing
    ASSERT_EQ(list.size(), 98u);
    EXPECT_EQ(list.front().asInt(), 1);
    EXPECT_EQ(list.back().asInt(), 98);
    std::int64_t sum = 0;
    for (const DictValue& element : list) sum += element.asInt();
    // The sum of 1 to 99 is 4950, less the removed 99.
    EXPECT_EQ(sum, 99 * 100 / 2 - 99);
}

// Containers that grow side by side: only the array made last may grow in
// place, past the sizes kept exact as well as within them.
TEST(DocumentDictionaryTest, ContainersGrowingTogetherKeepTheirOwnElements) {
    DocumentDictionary dictionary;
    const DictionaryArena::Scope scope(&dictionary.arena());
    // The three containers take turns growing in one arena, so an array that grew in place over a
    // neighbour would damage that neighbour's elements.
    DictValue numbers = DictValue::list();
    DictValue texts = DictValue::list();
    DictValue map = DictValue::map();
    for (int i = 0; i < 600; ++i) {
        numbers.append(i);
        if (i % 3 == 0) texts.append("text " + std::to_string(i)); // a text made before each append
        // The first 200 rounds add keys and later ones overwrite them. "key5" is written at 5, 205
        // and 405, so 405 remains.
        map[DictKey::fromText("key" + std::to_string(i % 200))] = i;
        if (i % 7 == 0) numbers.append(DictValue::list(1)); // an array made between two appends
    }
    std::int64_t expected = 0;
    std::size_t lists = 0;
    // Skips the nested lists and expects the integers to run from 0 to 599 without a gap.
    for (const DictValue& element : numbers) {
        if (element.isList()) {
            ++lists;
            continue;
        }
        EXPECT_EQ(element.asInt(), expected++);
    }
    EXPECT_EQ(expected, 600);
    // Multiples of 7 from 0 to 595 make 86 nested lists.
    EXPECT_EQ(lists, 86u);
    ASSERT_EQ(texts.size(), 200u);
    // Texts were added for every third round, so index i holds the number 3 * i.
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i].asText(), "text " + std::to_string(i * 3));
    ASSERT_EQ(map.size(), 200u);
    EXPECT_EQ(map.entries()[199].key().text(), "key199");
    EXPECT_EQ(map.find("key5")->asInt(), 405);
}

// Short texts that repeat are kept once in the arena; each value still reads
// its own text.
TEST(DocumentDictionaryTest, RepeatedShortTextsAreSharedAndDistinctOnesKept) {
    DocumentDictionary dictionary;
    const DictionaryArena::Scope scope(&dictionary.arena());
    DictValue list = DictValue::list();
    for (int round = 0; round < 2; ++round) {
        // The second round repeats the same texts, so indexes i and i + 1000 must read alike even
        // when they share storage.
        for (int i = 0; i < 1000; ++i) list.append(std::to_string(i));
    }
    list.append("");
    // The two lengths differ by one and must read back in full, whichever way each is stored.
    list.append(std::string(16, 'x'));
    list.append(std::string(17, 'x'));
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(list[static_cast<std::size_t>(i)].asText(), std::to_string(i));
        EXPECT_EQ(list[static_cast<std::size_t>(i + 1000)].asText(), std::to_string(i));
    }
    EXPECT_EQ(list[2000].asText(), "");
    EXPECT_EQ(list[2001].asText(), std::string(16, 'x'));
    EXPECT_EQ(list[2002].asText(), std::string(17, 'x'));
    const DictValue none("none");
    const DictValue again("none");
    // Equal addresses prove that a single copy of the text is kept.
    EXPECT_EQ(none.asText().data(), again.asText().data());
    // Index 4 is just past the four letters, so this checks that the stored text is
    // null-terminated, beyond what its length covers.
    EXPECT_EQ(none.asText().data()[4], '\0');
    EXPECT_TRUE(dictionary.arena().owns(again.asText().data()));
}

TEST(DocumentDictionaryTest, WrongKindIsALogicErrorNotACorruption) {
    DictValue list = DictValue::list();
    // Writes to the wrong kind throw and leave the value unchanged. Lookups are milder: on a text,
    // find gives null and items gives an empty range.
    EXPECT_THROW(list["key"_key], std::logic_error);
    DictValue text("x");
    EXPECT_THROW(text.append(1), std::logic_error);
    EXPECT_EQ(text.asText(), "x");
    EXPECT_EQ(text.find("key"), nullptr);
    EXPECT_TRUE(text.items().empty());
}

TEST(DocumentDictionaryTest, ACopyIntoAnotherArenaOutlivesTheFirst) {
    // Declared outside the block, so it is still alive when the other dictionary and its arena are
    // destroyed.
    DocumentDictionary kept;
    {
        DocumentDictionary spent;
        const DictionaryArena::Scope scope(&spent.arena());
        spent.root()["raw"_key] = std::string(200, 'r');
        DictValue sameArena = spent.root(); // shares the text
        EXPECT_EQ(sameArena.find("raw")->asText().data(), spent.root().find("raw")->asText().data());
        const DictionaryArena::Scope keptScope(&kept.arena());
        // The source text lives in the other arena while this one is current, so sharing is not
        // possible here and the text has to be copied.
        kept.root() = spent.root();
        EXPECT_TRUE(kept.arena().owns(kept.root().find("raw")->asText().data()));
    }
    // The first arena no longer exists at this point, so the text must come from the kept one.
    EXPECT_EQ(kept.root().find("raw")->asText(), std::string(200, 'r'));
}

} // namespace
} // namespace keelson
