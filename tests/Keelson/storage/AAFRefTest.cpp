/*
 * Checks the value semantics of storage names, reference keys and weak-reference records: what a
 * copy, a move and an assignment leave in the objects on both sides. A key holds one of several
 * cases, and asking it for another case gives a null pointer. A MobID is boxed, so the tests
 * compare addresses as well as values to tell a deep copy from a shared box.
 */
#include "Keelson/storage/AAFRef.h"
#include "Keelson/storage/WeakRefKey.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace keelson {
namespace {

TEST(AAFRefTest, StorageNamesKeepTheirTextInPlaceAndOnTheHeap) {
    // 22 bytes fit in place, 23 do not; both must survive copies and moves.
    const std::vector<std::string> texts = {"", "Components-1001{1a}", std::string(22, 'x'), std::string(23, 'y'),
                                            std::string(200, 'z')};
    for (const std::string& text : texts) {
        const AAFStorageName name(text);
        EXPECT_EQ(name.view(), text);
        // The copy is moved from below, so the original and the copy must not share text.
        AAFStorageName copy(name);
        EXPECT_EQ(copy, name);
        AAFStorageName moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): a moved-from name is empty
        AAFStorageName assigned("other");
        assigned = moved;
        EXPECT_EQ(assigned, text);
        // The target may hold in-place or heap text here, depending on the row; 40 bytes always
        // need the heap, so both replacements are exercised.
        assigned = AAFStorageName(std::string(40, 'w'));
        EXPECT_EQ(assigned, std::string(40, 'w'));
    }
    // Same length, different text, both too long to fit in place: equality has to compare the
    // characters.
    EXPECT_FALSE(AAFStorageName(std::string(23, 'y')) == AAFStorageName(std::string(23, 'z')));
}

TEST(AAFRefTest, KeysCompareByCaseAndValue) {
    const AUID auid(1, 2);
    const MobID mobID;
    using K = AAFRef::Key;
    EXPECT_EQ(*K::localKey(7).asLocalKey(), 7u);
    EXPECT_EQ(K::localKey(7).asAUID(), nullptr);
    EXPECT_EQ(*K::auid(auid).asAUID(), auid);
    EXPECT_EQ(K::auid(auid).asMobID(), nullptr);
    EXPECT_EQ(*K::mobID(mobID).asMobID(), mobID);
    EXPECT_EQ(K::mobID(mobID).asLocalKey(), nullptr);
    const K original = K::mobID(mobID);
    const K copy(original); // a deep copy of the boxed MobID
    EXPECT_EQ(copy, original);
    // Equal values at different addresses show that each key owns its own box.
    EXPECT_NE(copy.asMobID(), original.asMobID());
    // The case takes part in equality, so zero values of different cases still differ.
    EXPECT_FALSE(K::localKey(0) == K::auid(AUID()));
    EXPECT_FALSE(K::auid(AUID()) == K::mobID(MobID()));
    EXPECT_FALSE(K::localKey(1) == K::localKey(2));
    // Moves hand the boxed MobID over; assignments replace any case by any other.
    K moved(K::mobID(mobID));
    K target = K::auid(auid);
    target = std::move(moved);
    EXPECT_EQ(target, K::mobID(mobID));
    // This replaces a boxed value with an unboxed one; the later assignments go the other way and
    // back.
    target = K::localKey(3);
    EXPECT_EQ(*target.asLocalKey(), 3u);
    target = original;
    EXPECT_EQ(target, original);
    target = K::auid(auid);
    EXPECT_EQ(target, K::auid(auid));

    using W = WeakRefKey::Key;
    EXPECT_EQ(*W::auid(auid).asAUID(), auid);
    EXPECT_EQ(W::auid(auid).asMobID(), nullptr);
    EXPECT_EQ(W::mobID(mobID).asAUID(), nullptr);
    EXPECT_FALSE(W::auid(AUID()) == W::mobID(MobID()));
    W copied = W::mobID(mobID);
    copied = W::auid(auid);
    EXPECT_EQ(copied, W::auid(auid));
    const W boxed = W::mobID(mobID);
    const W deep(boxed);
    EXPECT_EQ(deep, boxed);
    EXPECT_NE(deep.asMobID(), boxed.asMobID());
    W handed(W::mobID(mobID));
    W taker(std::move(handed));
    EXPECT_EQ(taker, boxed);
    EXPECT_EQ(handed, W::auid(AUID())); // NOLINT(bugprone-use-after-move): a moved-from key is a zero AUID
    taker = deep;
    EXPECT_EQ(taker, boxed);
}

TEST(AAFRefTest, WeakReferencesKeepTheirIndicesBesideTheirKey) {
    // The indices share the key's padding: copies, moves and key
    // assignments must leave them as they are.
    const AUID auid(5, 6);
    MobID mobID;
    const WeakRefKey original(0x1234, 0x4401, WeakRefKey::Key::mobID(mobID), std::string("/Path"));
    WeakRefKey copy(original);
    EXPECT_EQ(copy, original);
    // Assigning to the key alone must not write over the two indices packed beside it.
    copy.key = WeakRefKey::Key::auid(auid);
    EXPECT_EQ(copy.weakrefIndex, 0x1234);
    EXPECT_EQ(copy.keyPID, 0x4401);
    EXPECT_EQ(*copy.key.asAUID(), auid);
    WeakRefKey moved(std::move(copy));
    EXPECT_EQ(moved.weakrefIndex, 0x1234);
    EXPECT_EQ(moved.keyPID, 0x4401);
    EXPECT_EQ(*moved.resolvedPath, "/Path");
    WeakRefKey assigned(1, 2, WeakRefKey::Key::auid(AUID()));
    assigned = original;
    EXPECT_EQ(assigned, original);
    // Both records carry 0x1234, 0x4401 and "/Path", so the key alone makes them unequal.
    EXPECT_FALSE(assigned == moved);
}

} // namespace
} // namespace keelson
