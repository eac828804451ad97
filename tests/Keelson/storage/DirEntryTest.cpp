/*
 * Checks how an opened compound file finds directory entries by path, by parent and name, and by
 * ID, including when the directory is damaged. The tests build a file in memory, often overwrite
 * fields of its 128-byte directory records, and then open the bytes, so a patch has to come before
 * the open to be seen. Several lookups answer the same question in different ways, among them a
 * tree walk, an index and the children table. Most expectations are therefore that these agree,
 * with the children table or the raw record as the reference.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/CompoundFile.h"
#include "tests/Keelson/storage/CFBPathFile.h"
#include "tests/support/CFBBuilder.h"

namespace {

using namespace keelson;
using keelson::test::pathFile;
using testsupport::CFBBuilder;
using testsupport::openCompoundBytes;
using testsupport::patternBytes;
using Bytes = std::vector<std::uint8_t>;

TEST(DirEntry, PathLookup) {
    // The IDs expected below show the layout: root is 0, A is 1 with children B (2) and an
    // empty-named entry (3), and the root also has an empty-named child (4) and the stream s (5).
    const auto built = pathFile();
    const auto file = openCompoundBytes(built.bytes);
    struct Row {
        std::string path;
        std::optional<std::uint32_t> dirID;
    };
    // Names match by exact case, and dots are ordinary names, not navigation. An empty component
    // in the middle is looked up like any other: A//B goes to A's empty-named child 3, which has
    // no B, so nothing is found.
    const std::vector<Row> rows{
        {"", 0}, {"/", 0}, {"A", 1}, {"/A", 1}, {"///A", 1}, {"A/B", 2}, {"/A/B", 2},
        {"//", 4},      // one empty component: the root's empty-named child
        {"A/", 3},      // trailing slash: A's empty-named child
        {"A//B", std::nullopt}, {"a", std::nullopt}, {"A/B/C", std::nullopt}, {"s/", std::nullopt},
        {"./A", std::nullopt}, {"A/../A", std::nullopt}, {"missing", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto entry = file->entry(row.path);
        // Both sides are optionals, so a path that unexpectedly resolves or fails to resolve shows
        // as a mismatch, without dereferencing an absent entry.
        EXPECT_EQ(entry ? std::optional<std::uint32_t>(entry->dirID()) : std::nullopt, row.dirID) << row.path;
    }
    EXPECT_EQ(file->child(*file->entry("A"), "B")->dirID(), 2u);
    EXPECT_FALSE(file->child(*file->entry("A"), "b"));
    EXPECT_EQ(file->children(*file->entry("s")).size(), 0u);
}

TEST(DirEntry, StreamLookupErrors) {
    const auto file = openCompoundBytes(pathFile().bytes);
    struct Row {
        std::string path;
        CFBError::Kind kind;
        std::string description;
    };
    // A missing path and an existing storage give different kinds. The description repeats the
    // path as the caller wrote it, so A gets no leading slash.
    const std::vector<Row> rows{
        {"/nope", CFBError::Kind::notFound, "Path not found: /nope"},
        {"A", CFBError::Kind::notAStream, "Not a stream: A"},
        {"/", CFBError::Kind::notAStream, "Not a stream: /"},
    };
    for (const auto& row : rows) {
        try {
            (void)file->stream(row.path);
            // Reached if stream() returns without throwing, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << row.path;
        } catch (const CFBError& e) {
            EXPECT_EQ(e.kind(), row.kind);
            EXPECT_EQ(e.description(), row.description);
        }
    }
    EXPECT_EQ(file->stream("A/B").readAll(), patternBytes(10, 1));
}

// Hand-linked sibling trees: entry 1 is the root's child.
TEST(DirEntry, ChildrenFromSiblingTrees) {
    // Takes a name and a {left, right} pair of entry IDs per stream. Since the root is entry 0,
    // element i becomes entry i + 1: in {"dup", {2, 3}} at index 0, entry 1 gets entries 2 and 3
    // as its left and right siblings.
    auto linked = [](std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> siblings) {
        CFBBuilder builder;
        for (const auto& s : siblings) builder.addStream(0, s.first, {});
        auto built = builder.build();
        for (std::size_t i = 0; i < siblings.size(); ++i) {
            const auto offset = built.dirEntryOffset(static_cast<std::uint32_t>(i + 1));
            // Offsets 68, 72 and 76 of a directory record hold the left sibling, right sibling and
            // child IDs. Overwriting both sibling links of every added stream leaves nothing of
            // the tree the builder arranged.
            built.setUInt32(offset + 68, siblings[i].second.first);
            built.setUInt32(offset + 72, siblings[i].second.second);
        }
        // The root must point at entry 1, or the hand-made tree would be entered at whatever entry
        // the builder had chosen.
        built.setUInt32(built.dirEntryOffset(0) + 76, 1);
        return built;
    };
    constexpr std::uint32_t none = 0xFFFFFFFF;
    {   // Same name three times: the left child is visited last and wins.
        const auto file = openCompoundBytes(linked({{"dup", {2, 3}}, {"dup", {none, none}}, {"dup", {none, none}}}).bytes);
        const auto& table = file->children(*file->entry("/"));
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table.at("dup").dirID(), 2u);
    }
    {   // findChild answers as child() does, before and after the table is cached.
        // Entry 1 has 2 on its left and 4 on its right, 3 hangs left of 2, and 5 right of 4. The
        // two entries named dup are 1 and 3; as the left side is visited last, 3 wins. The other
        // names are prefixes or extensions of properties, to catch comparisons that ignore length.
        const auto built = linked({{"dup", {2, 4}}, {"properties", {3, none}}, {"dup", {none, none}},
                                   {"propertiesX", {none, 5}}, {"prop", {none, none}}});
        // A new file is opened for each pass, because a children table built in the first would
        // stay cached and hide the uncached route.
        for (const bool cachedFirst : {false, true}) {
            const auto file = openCompoundBytes(built.bytes);
            const DirEntry root = *file->entry("/");
            if (cachedFirst) (void)file->children(root);
            for (const std::string name : {"dup", "properties", "propertiesX", "prop", "propertie", "nope", ""}) {
                SCOPED_TRACE(name + (cachedFirst ? " (cached)" : ""));
                const auto fast = file->findChild(root, name);
                const auto slow = file->child(root, name);
                // Has to be an ASSERT: the block below dereferences both results after testing
                // just one of them.
                ASSERT_EQ(fast.has_value(), slow.has_value());
                if (fast) {
                    EXPECT_EQ(fast->dirID(), slow->dirID());
                }
                // The sorted index and the children table agree.
                const auto& table = file->children(root);
                const auto inTable = table.find(name);
                const auto id = file->childID(root, name);
                ASSERT_EQ(id.has_value(), inTable != table.end());
                if (id) {
                    EXPECT_EQ(*id, inTable->second.dirID());
                }
            }
        }
    }
    {   // The first question about a storage (answered by walking the tree) and
        // later ones (answered by the index) agree with the children table.
        const auto built = linked({{"dup", {2, 4}}, {"properties", {3, none}}, {"dup", {none, none}},
                                   {"propertiesX", {none, 5}}, {"prop", {none, none}}});
        for (const std::string name : {"dup", "properties", "propertiesX", "prop", "propertie", "nope", ""}) {
            SCOPED_TRACE(name);
            const auto file = openCompoundBytes(built.bytes);
            const DirEntry root = *file->entry("/");
            const auto& table = file->children(root);
            const auto inTable = table.find(name);
            const std::optional<std::uint32_t> expected =
                inTable == table.end() ? std::nullopt : std::optional<std::uint32_t>(inTable->second.dirID());
            // A second file is needed because the first has already built its children table. The
            // root is taken by position, so no path lookup precedes the first childID() call.
            const auto fresh = openCompoundBytes(built.bytes);
            const DirEntry freshRoot = fresh->dirEntries()[0];
            EXPECT_EQ(fresh->childID(freshRoot, name), expected); // walked
            EXPECT_EQ(fresh->childID(freshRoot, name), expected); // indexed
        }
    }
    {   // Many children (searched by hash, not in line) with repeated names in
        // a chain of right links: answers agree with the children table.
        std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> chain;
        // Indices 8, 17, 26 and 35 are renamed to 2, 5, 8 and 11. Names 2, 5 and 11 thus occur
        // twice, 8 occurs once but at index 26, and 17, 26 and 35 do not occur at all.
        for (std::uint32_t i = 0; i < 40; ++i) {
            const std::string name = i % 9 == 8 ? "Components{" + std::to_string(i / 3) + "}"
                                                : "Components{" + std::to_string(i) + "}";
            // Element i is entry i + 1, so its right neighbour is entry i + 2. The last element, i
            // = 39, ends the chain.
            chain.push_back({name, {none, i + 1 < 40 ? i + 2 : none}});
        }
        const auto built = linked(chain);
        const auto file = openCompoundBytes(built.bytes);
        const DirEntry root = file->dirEntries()[0];
        const auto& table = file->children(root);
        // The second round repeats all questions, so answers are compared both when a name is
        // first asked for and afterwards.
        for (int round = 0; round < 2; ++round) {
            // Runs past the 40 entries on purpose: 40 and 41 are absent, as are the renamed 17, 26
            // and 35, so misses are tested along with hits.
            for (std::uint32_t i = 0; i < 42; ++i) {
                const std::string name = "Components{" + std::to_string(i) + "}";
                SCOPED_TRACE(name);
                const auto inTable = table.find(name);
                const std::optional<std::uint32_t> expected =
                    inTable == table.end() ? std::nullopt : std::optional<std::uint32_t>(inTable->second.dirID());
                EXPECT_EQ(file->childID(root, name), expected);
            }
            EXPECT_EQ(file->childID(root, "Components{"), std::nullopt);
        }
    }
    {   // A loop through the right link and an out-of-range left link are cut off by the bound.
        // Entry 1 has a left link to 77, which does not exist, and a right link to 2, whose right
        // link leads back to 1. The walk must still end, with x and y listed once each.
        const auto file = openCompoundBytes(linked({{"x", {77, 2}}, {"y", {none, 1}}}).bytes);
        EXPECT_EQ(file->findChild(*file->entry("/"), "y")->dirID(), 2u);
        const auto& first = file->children(*file->entry("/"));
        EXPECT_EQ(first.size(), 2u);
        // Compares addresses, not contents: a second call hands back the same table, so the
        // reference taken above still refers to it.
        EXPECT_EQ(&file->children(*file->entry("/")), &first); // cached
    }
    { // The listing of child IDs is the children table's, in its order, for
        // repeated names, right-link chains and loops alike.
        std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> chain;
        for (std::uint32_t i = 0; i < 40; ++i) {
            // Indices 6, 13, 20, 27 and 34 are renamed to 1, 3, 5, 6 and 8, so four names occur
            // twice and the listing must contain the winning entry for each.
            chain.push_back({"C{" + std::to_string(i % 7 == 6 ? i / 4 : i) + "}", {none, i + 1 < 40 ? i + 2 : none}});
        }
        // The bare brace lists need decltype(chain) because a range-for cannot deduce one element
        // type from untyped braces.
        for (const auto& siblings : {chain,
                 decltype(chain){{"dup", {2, 4}}, {"properties", {3, none}}, {"dup", {none, none}},
                     {"propertiesX", {none, 5}}, {"prop", {none, none}}},
                 decltype(chain){{"x", {77, 2}}, {"y", {none, 1}}}}) {
            const auto file = openCompoundBytes(linked(siblings).bytes);
            const DirEntry root = file->dirEntries()[0];
            std::vector<std::uint32_t> expected;
            for (const auto& [name, entry] : file->children(root)) expected.push_back(entry.dirID());
            // Comparing vectors checks the order as well as the set of IDs, which would differ if
            // the listing followed the sibling links.
            EXPECT_EQ(file->childIDsInNameOrder(root), expected);
        }
    }
}

TEST(DirEntry, NameClsidAndEquality) {
    auto built = pathFile();
    // The class ID fills bytes 80 to 95 of the record; marking its first and last byte shows that
    // all 16 are read from the right position.
    built.bytes[built.dirEntryOffset(1) + 80] = 0xAB;
    built.bytes[built.dirEntryOffset(1) + 95] = 0xCD;
    const auto file = openCompoundBytes(built.bytes);
    const DirEntry a = *file->entry("A");
    EXPECT_EQ(a.name(), "A");
    EXPECT_TRUE(a.isStorage());
    EXPECT_TRUE(file->entry("/")->isStorage());
    EXPECT_FALSE(file->entry("s")->isStorage());
    EXPECT_EQ(a.clsid()[0], 0xAB);
    EXPECT_EQ(a.clsid()[15], 0xCD);
    // The class IDs kept at the open (from copies of the directory sectors)
    // are the records' own.
    for (const DirEntry& entry : file->dirEntries()) EXPECT_EQ(file->clsid(entry.dirID()), entry.clsid());
    // The entry count is one past the last ID. Asking for it gives a zeroed class ID, not an
    // error.
    EXPECT_EQ(file->clsid(static_cast<std::uint32_t>(file->dirEntries().size())), (std::array<std::uint8_t, 16>{}));
    EXPECT_EQ(a.byteOffset(), static_cast<std::int64_t>(built.dirEntryOffset(1)));
    // An entry's data is the whole file, not its own record, which is why byteOffset() is needed
    // to locate the record within it.
    EXPECT_EQ(a.data().size(), built.bytes.size());

    // Equality ignores the buffer and offset but not the name.
    const auto copy = DirEntry(a.dirID(), a.buffer(), a.byteOffset());
    EXPECT_EQ(copy, a);
    // Both have ID 1, so the empty name of the synthesised entry is enough to make them unequal.
    EXPECT_NE(DirEntry::synthesisedEmpty(1), a);

    // The length is in bytes of UTF-16 and the name field has 64 of them. An invalid value blanks
    // the name, but the file still opens.
    for (std::uint16_t length : {std::uint16_t{0}, std::uint16_t{65}, std::uint16_t{66}}) {
        auto damaged = pathFile();
        damaged.setUInt16(damaged.dirEntryOffset(5) + 64, length); // a name length outside 1...64
        const auto f = openCompoundBytes(damaged.bytes);
        EXPECT_EQ(f->dirEntries()[5].name(), "") << length;
    }
}

// Names decoded once at the open read as DirEntry::name() decodes the record.
TEST(DirEntry, NamesDecodedAtTheOpenMatchTheRecord) {
    struct Row {
        const char* what;
        std::vector<std::uint16_t> units;
        std::uint16_t length; // 0: two bytes per unit
    };
    const std::vector<Row> rows{
        {"ascii", {'a', 'b', 'c'}, 0},
        {"latin", {0xE9, 'x'}, 0},
        {"surrogate pair", {0xD83D, 0xDE00, 'z'}, 0},
        {"lone surrogate", {0xD800, 'a'}, 0},
        {"embedded NUL", {'a', 0, 'b'}, 0},
        {"trailing NULs", {'a', 'b', 0, 0}, 0},
        {"odd length", {'a', 'b'}, 3},
        {"length 0", {'a'}, 0xFFFF},
        {"length 65", {'a'}, 65},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto built = pathFile();
        const std::size_t at = built.dirEntryOffset(5);
        // Writes all 32 units of the field, zeros included, so that nothing of the previous name
        // can remain behind a short one.
        for (std::size_t i = 0; i < 32; ++i) built.setUInt16(at + 2 * i, i < row.units.size() ? row.units[i] : 0);
        // A plain 0 in the table means the length is derived, so three units give 6. That leaves
        // 0xFFFF as the marker for actually storing 0; other values, such as 3 or 65, are stored
        // as given.
        const std::uint16_t length = row.length == 0        ? static_cast<std::uint16_t>(2 * row.units.size())
                                     : row.length == 0xFFFF ? std::uint16_t{0}
                                                            : row.length;
        built.setUInt16(at + 64, length);
        const auto file = openCompoundBytes(built.bytes);
        // Asks for agreement between the two decoders, not for a particular text, so malformed
        // names are covered without fixing how they are rendered.
        EXPECT_EQ(file->entryName(5), file->dirEntries()[5].name());
    }
    const auto file = openCompoundBytes(pathFile().bytes);
    for (const DirEntry& entry : file->dirEntries()) {
        EXPECT_EQ(file->entryName(entry.dirID()), entry.name());
    }
    EXPECT_EQ(file->entryName(static_cast<std::uint32_t>(file->dirEntries().size())), "");
}

// A damaged stream with a child link: its children are found as a storage's
// are, and its own bytes stay where its start sector says.
TEST(DirEntry, StreamWithAChildLink) {
    CFBBuilder builder;
    builder.addStream(0, "s", patternBytes(100, 3));
    builder.addStream(0, "x", patternBytes(10, 4));
    auto built = builder.build();
    // Opened unpatched just to learn the two IDs by name; the link is then written and the bytes
    // are opened again.
    const auto plain = openCompoundBytes(built.bytes);
    const std::uint32_t x = *plain->entryID("x");
    const std::uint32_t s = *plain->entryID("s");
    // Byte 76 is the child field, which normally matters for storages. Here it makes x a child of
    // the stream s as well.
    built.setUInt32(built.dirEntryOffset(s) + 76, x);
    const auto file = openCompoundBytes(built.bytes);
    const DirEntry stream = file->dirEntries()[s];
    EXPECT_EQ(file->childID(stream, "x"), x); // walked
    EXPECT_EQ(file->childID(stream, "x"), x); // indexed
    // s is found under the root but is not its own child, so a lookup must stay within the tree of
    // the parent it was given.
    EXPECT_EQ(file->childID(stream, "s"), std::nullopt);
    EXPECT_EQ(file->entryID("s/x"), x);
    EXPECT_EQ(file->children(stream).size(), 1u);
    const auto view = file->streamBytesInPlace(stream);
    ASSERT_TRUE(view);
    EXPECT_EQ(Bytes(view->begin(), view->end()), patternBytes(100, 3));
    EXPECT_EQ(file->stream("s").readAll(), patternBytes(100, 3));
}

// Many entries, names repeated under every storage and more name bytes than
// one block of the name store holds: every name and every lookup stays right.
TEST(DirEntry, ManyRepeatedAndLongNamesResolve) {
    CFBBuilder builder;
    std::vector<std::string> names;
    // Makes 3000 storages, each with the same two child names, so a lookup that ignored the parent
    // would return another storage's entry. The suffix of 0 to 9 letters varies the name lengths.
    for (int i = 0; i < 3000; ++i) {
        names.push_back("Components-1001{" + std::to_string(i) + "}" +
                        std::string(static_cast<std::size_t>(i % 10), 'x'));
        const int storage = builder.addStorage(0, names.back());
        builder.addStream(storage, "properties", {static_cast<std::uint8_t>(i)});
        builder.addStream(storage, "Slots-4403 index", {});
    }
    // Every name length, each a prefix of the next.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz01234";
    // Goes up to 31 characters, the longest name that fits the 64-byte field together with its
    // terminating NUL.
    for (std::size_t length = 1; length <= alphabet.size(); ++length) {
        builder.addStream(0, alphabet.substr(0, length), {});
    }
    const auto file = openCompoundBytes(builder.build().bytes);
    for (const DirEntry& entry : file->dirEntries()) {
        ASSERT_EQ(file->entryName(entry.dirID()), entry.name()) << entry.dirID();
    }
    const DirEntry root = file->dirEntries()[0];
    for (int round = 0; round < 2; ++round) { // walked, then indexed
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const auto id = file->childID(root, names[i]);
            ASSERT_TRUE(id);
            EXPECT_EQ(file->entryName(*id), names[i]);
            const DirEntry& entry = file->dirEntries()[*id];
            for (const std::string child : {"properties", "Slots-4403 index"}) {
                const auto found = file->childID(entry, child);
                ASSERT_TRUE(found);
                EXPECT_EQ(file->entryName(*found), child);
            }
            EXPECT_EQ(file->childID(entry, "propertie"), std::nullopt);
            // The single content byte is the index cut to 8 bits, so storage 300 holds 44. It
            // confirms that the path led to the right storage, beyond the name being right.
            EXPECT_EQ(file->stream("/" + names[i] + "/properties").readAll(), Bytes{static_cast<std::uint8_t>(i)});
        }
        // Indices end at 2999, so this well-formed name is absent and must miss among thousands
        // that resemble it.
        EXPECT_EQ(file->childID(root, "Components-1001{3000}"), std::nullopt);
        for (std::size_t length = 1; length <= alphabet.size(); ++length) {
            const auto id = file->childID(root, alphabet.substr(0, length));
            ASSERT_TRUE(id) << length;
            EXPECT_EQ(file->entryName(*id), alphabet.substr(0, length));
        }
    }
}

} // namespace
