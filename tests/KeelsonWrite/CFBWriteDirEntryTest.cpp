/*
 * Checks directory entries on their own and inside the sibling trees they form. Entries are built
 * on a CFBWriteFile at a temporary path, but the tests neither close nor reread it, so they
 * examine entries in memory. One part covers the stored name and the comparison of two names; the
 * tree tests depend on that comparison, since it decides where an added name goes. The shape
 * helper turns a finished tree into text, so one string can state names, colours and links.
 */
#include "KeelsonWrite/CFBWriteDirEntry.h"

#include "KeelsonWrite/CFBWriteError.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "tests/KeelsonWrite/CFBWriteTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keelsonwrite::CFBWriteDirEntry;
using keelsonwrite::CFBWriteError;
using keelsonwrite::CFBWriteFile;
using Type = CFBWriteDirEntry::ObjectType;

namespace {

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Name image: UTF-16LE units, terminator when there is room, length = 2 x units + 2.
TEST(CFBWriteDirEntryTest, NamesAreStoredWithTerminatorOrRefused)
{
    struct Row {
        const char* label;
        std::string name;
        bool accepted;
        std::uint16_t lengthField;
        std::vector<std::uint16_t> units;
    };
    // 31 units take 62 bytes and the terminator 2 more, which fills the 64-byte name field
    // exactly.
    const std::string a31(31, 'a');
    const std::vector<Row> rows = {
        {"empty", "", true, 2, {}},
        {"plain", "Header", true, 14, {'H', 'e', 'a', 'd', 'e', 'r'}},
        {"31 units fill with terminator", a31, true, 64, std::vector<std::uint16_t>(31, 'a')},
        {"supplementary plane: two units", "\xF0\x9D\x90\x80", true, 6, {0xD835, 0xDC00}},
        {"32 units have no room for a terminator", std::string(32, 'a'), false, 0, {}},
        {"16 supplementary characters are 32 units", repeat("\xF0\x9D\x90\x80", 16), false, 0, {}},
        {"ill-formed UTF-8", "bad\xFF", false, 0, {}},
        {"embedded U+0000 would end the name early", std::string("ab\0cd", 5), false, 0, {}},
    };
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("names.cfb"), 512);
    CFBWriteDirEntry entry(*file, 4);
    // One entry takes the names in turn, so a shorter name must also wipe what a longer one left:
    // after the 31 letters, the two-unit name has to leave units 2 to 31 zero.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (!row.accepted) {
            const auto error = cfbwritetest::expectCFBWriteError([&] { entry.setName(row.name); });
            EXPECT_EQ(error.kind(), CFBWriteError::Kind::invalidArgument);
            continue;
        }
        entry.setName(row.name);
        const auto image = entry.data();
        // The length is a little-endian count of bytes, terminator included: the 6 units of
        // "Header" give 2 x 6 + 2 = 14.
        EXPECT_EQ(image[64] | (image[65] << 8), row.lengthField);
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint16_t unit = static_cast<std::uint16_t>(image[2 * i] | (image[2 * i + 1] << 8));
            EXPECT_EQ(unit, i < row.units.size() ? row.units[i] : 0) << "unit " << i;
        }
        EXPECT_EQ(entry.name(), row.name);
    }
}

TEST(CFBWriteDirEntryTest, SortOrderCountsScalarValuesThenComparesUpperCase)
{
    // Both directions are stated because two false results mean equal keys, which one flag could
    // not tell from the reverse order.
    struct Row {
        std::string a;
        std::string b;
        bool aFirst;
        bool bFirst;
    };
    const std::vector<Row> rows = {
        {"ZZ", "AAA", true, false},                   // shorter first whatever the letters
        {"abc", "ABD", true, false},                  // compared upper-cased
        {"Data", "DATA", false, false},               // equal keys
        {"\xC3\xA4", "\xC3\x84", false, false},       // a-umlaut and A-umlaut are equal
        {"S", "\xC3\x9F", true, false},               // sharp s upper-cases to SS: S is a proper prefix
        {"\xC3\x9F", "SS", true, false},              // one scalar value against two
        {"\xF0\x9D\x90\x80", "AB", true, false},      // one scalar (two UTF-16 units) against two
        {"Z", "\xC3\x80", true, false},               // code-point order, not byte order of UTF-8
        {"\xEF\xBF\xBD", "\xF0\x90\x80\x80", true, false}, // scalar order: U+FFFD before U+10000, unlike UTF-16 unit order
    };
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("order.cfb"), 512);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.a + " vs " + row.b);
        CFBWriteDirEntry a(*file, 4);
        CFBWriteDirEntry b(*file, 5);
        a.setName(row.a);
        b.setName(row.b);
        EXPECT_EQ(a.sortsBefore(b), row.aFirst);
        EXPECT_EQ(b.sortsBefore(a), row.bFirst);
    }
}

// Shape of a sibling tree as "Name+colour(left,right)", colour b or r, "-" for none.
std::string shape(const CFBWriteDirEntry* entry)
{
    // Children are printed only when at least one exists, so a leaf is just "Ar", while a missing
    // left child beside a right one shows as "-", as in "Cb(-,Dr)".
    if (entry == nullptr)
        return "-";
    std::string text = entry->name() + (entry->colour() == CFBWriteDirEntry::black ? "b" : "r");
    const auto* l = entry->link(CFBWriteDirEntry::left);
    const auto* r = entry->link(CFBWriteDirEntry::right);
    if (l != nullptr || r != nullptr)
        text += "(" + shape(l) + "," + shape(r) + ")";
    return text;
}

TEST(CFBWriteDirEntryTest, RedBlackInsertionBuildsTheExpectedTrees)
{
    struct Row {
        std::vector<std::string> names;
        std::string tree;
    };
    // Names go in as listed, and that order decides the rotations. E, the fifth name, lands under
    // red D, the right child of black C; rotating at C lifts D to black with C and E red below it.
    const std::vector<Row> rows = {
        {{"A"}, "Ab"},
        {{"B", "A", "C"}, "Bb(Ar,Cr)"},
        {{"A", "B", "C"}, "Bb(Ar,Cr)"},               // one single rotation
        {{"A", "B", "C", "D"}, "Bb(Ab,Cb(-,Dr))"},    // colour flip at B on the way down
        {{"A", "B", "C", "D", "E"}, "Bb(Ab,Db(Cr,Er))"},
        {{"C", "A", "B"}, "Bb(Ar,Cr)"},               // double rotation
        {{"Data", "DATA"}, "Datab(-,DATAr)"},         // equal keys go right
        {{"ZZ", "AAA", "B"}, "ZZb(Br,AAAr)"},         // length before letters
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tree);
        cfbwritetest::TempDir dir;
        auto file = CFBWriteFile::create(dir.file("tree.cfb"), 512);
        for (const auto& name : row.names)
            file->addEntry(name, Type::stream);
        // The root's child number has to follow rotations: after A, B, C it must lead to B, not to
        // A, which was added first.
        EXPECT_EQ(shape(file->entryByNumber(file->root().childID())), row.tree);
        // Sibling links do not change the parent: an entry deep in the tree still reports entry 0,
        // the root.
        for (const auto& name : row.names)
            EXPECT_EQ(file->entry(name)->parentID(), 0u) << name;
    }
}

// insertChild needs a storage that already has a child to start from. S has none, so the call is
// refused, although addEntry accepts a first child, as the one-name tree above shows.
TEST(CFBWriteDirEntryTest, InsertionIntoAnEmptyTreeIsRefused)
{
    cfbwritetest::TempDir dir;
    auto file = CFBWriteFile::create(dir.file("empty.cfb"), 512);
    auto& storage = file->addEntry("S", Type::storage);
    auto& stream = file->addEntry("T", Type::stream);
    const auto error = cfbwritetest::expectCFBWriteError([&] { storage.insertChild(stream); });
    EXPECT_EQ(error.description(), "CFB write tree corrupt: insert called on empty tree");
}

} // namespace
