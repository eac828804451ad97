/*
 * Covers the index streams that list the elements of strong and weak reference collections. The
 * first tests feed built bytes straight to the parsers and check names, layouts and truncation
 * errors. The later ones build a small compound file and decode whole properties through
 * decodePropertyValue, with a TestDecodeContext that supplies the file and collects the
 * diagnostics. They show what a bad index costs: a strong collection falls back to one keyless
 * element and is reported, while a weak one becomes empty without a report.
 */
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/IndexStream.h"
#include "Keelson/storage/PropertyStream.h"
#include "tests/Keelson/storage/TestDecodeContext.h"
#include "tests/support/CFBBuilder.h"
#include "tests/support/PropertyStreamBuilder.h"
#include "tests/Keelson/storage/PropertyErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace keelson;
using testsupport::CFBBuilder;
using testsupport::PropertyStreamBuilder;
using testsupport::TestDecodeContext;

namespace {

using Bytes = std::vector<std::uint8_t>;

using keelson::test::errorText;

const char* kKeyText = "0d010102-0101-0100-060e-2b3404010101";

} // namespace

TEST(IndexStream, PathsAndElementNames) {
    EXPECT_EQ(IndexStream::indexStreamPath("/", "Mobs"), "/Mobs index");
    // An empty owner path means the root just as "/" does, and neither may produce a doubled
    // slash.
    EXPECT_EQ(IndexStream::indexStreamPath("", "Mobs"), "/Mobs index");
    EXPECT_EQ(IndexStream::indexStreamPath("/Header-2/Content", "Mobs"), "/Header-2/Content/Mobs index");
    // The local key is written in lower-case hex without padding, so 255 becomes ff and 10 becomes
    // a.
    EXPECT_EQ(IndexStream::elementStorageName("Slots", 255), "Slots{ff}");
    EXPECT_EQ(IndexStream::elementStorageName("Slots", 10), "Slots{a}");
    EXPECT_EQ(IndexStream::elementStorageName("Slots", 0), "Slots{0}");
    EXPECT_EQ(IndexStream::elementStorageName("Components-1001", 0xFFFFFFFFu), "Components-1001{ffffffff}");
}

TEST(IndexStream, VectorIndexFormat) {
    // Twelve header bytes are followed by four bytes per key, so three keys take 12 + 3 * 4 = 24
    // bytes.
    const Bytes three = PropertyStreamBuilder::vectorIndex({4, 5, 6});
    EXPECT_EQ(IndexStream::parseVectorIndex(three), (std::vector<std::uint32_t>{4, 5, 6}));
    EXPECT_TRUE(IndexStream::parseVectorIndex(PropertyStreamBuilder::vectorIndex({})).empty());

    struct Case {
        const char* fault;
        Bytes bytes;
        std::string text;
    };
    Bytes cutKey = three;
    cutKey.pop_back();
    Bytes hugeCount = PropertyStreamBuilder::vectorIndex({1});
    // Byte 3 is the top byte of the little-endian count, which turns 1 into 0xFF000001. The
    // expected error is for the second key, 12 + 2 * 4 = 20 bytes against 16, so bounds are
    // checked key by key and not from the claimed total.
    hugeCount[3] = 0xFF; // claims ~4 billion keys over 16 bytes
    const std::vector<Case> cases = {
        {"third key cut short", cutKey, "property stream truncated: needed 24 bytes, have 23"},
        {"header cut short", Bytes(11, 0), "property stream truncated: needed 12 bytes, have 11"},
        {"count far beyond the data", hugeCount, "property stream truncated: needed 20 bytes, have 16"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorText([&] { (void)IndexStream::parseVectorIndex(c.bytes); }), c.text) << c.fault;
    }
}

TEST(IndexStream, SetAndWeakArrayIndexFormats) {
    const Bytes auidKey = PropertyStreamBuilder::auidBytes(kKeyText);
    Bytes mobKey(32, 0);
    mobKey[0] = 0x06;

    // Entries keep their stream order and are not merged: 7 stays ahead of 2 although both carry
    // the same key.
    const auto set = IndexStream::parseSetIndex(PropertyStreamBuilder::setIndex(16, {{7, auidKey}, {2, auidKey}}));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0], (IndexStream::SetEntry{7, AAFRef::Key::auid(AUID(auidKey))}));
    EXPECT_EQ(set[1].localKey, 2u);
    // The key size in the header selects the kind of key: 16 bytes make an AUID, 32 bytes a MobID.
    const auto mobSet = IndexStream::parseSetIndex(PropertyStreamBuilder::setIndex(32, {{1, mobKey}}));
    EXPECT_EQ(mobSet.at(0).key, AAFRef::Key::mobID(MobID(mobKey)));

    const auto weak = IndexStream::parseWeakRefArrayIndex(PropertyStreamBuilder::weakRefArrayIndex(2, 0x4401, 32, {mobKey}));
    EXPECT_EQ(weak.weakrefIndex, 2);
    EXPECT_EQ(weak.keyPID, 0x4401);
    ASSERT_EQ(weak.keys.size(), 1u);
    // The array header stores 2 and 0x4401 once, and the parser copies both into the key.
    EXPECT_EQ(weak.keys[0], (WeakRefKey{2, 0x4401, WeakRefKey::Key::mobID(MobID(mobKey)), std::nullopt}));
    EXPECT_TRUE(IndexStream::parseWeakRefArrayIndex(PropertyStreamBuilder::weakRefArrayIndex(0, 0, 16, {})).keys.empty());

    struct Case {
        const char* fault;
        std::function<void()> call;
        std::string text;
    };
    // A set header takes 15 bytes and an entry with a 16-byte key takes 24, so one entry needs 39
    // and the cut leaves 38. A weak array has a 9-byte header and bare keys, so one key needs 9 +
    // 16 = 25.
    Bytes shortSet = PropertyStreamBuilder::setIndex(16, {{1, auidKey}});
    shortSet.pop_back();
    Bytes shortWeak = PropertyStreamBuilder::weakRefArrayIndex(0, 0, 16, {auidKey});
    shortWeak.pop_back();
    // The rows with key size 20 hold no entries, so the size must be refused while reading the
    // header and not at the first key.
    const std::vector<Case> cases = {
        {"set key size 20", [] { (void)IndexStream::parseSetIndex(PropertyStreamBuilder::setIndex(20, {})); },
         "SetIndex.keySize: expected 16 bytes, got 20"},
        {"set header cut short", [] { (void)IndexStream::parseSetIndex(Bytes(14, 0)); },
         "property stream truncated: needed 15 bytes, have 14"},
        {"set entry cut short", [&] { (void)IndexStream::parseSetIndex(shortSet); },
         "property stream truncated: needed 39 bytes, have 38"},
        {"weak header of 8 bytes", [] { (void)IndexStream::parseWeakRefArrayIndex(Bytes(8, 0)); },
         "property stream truncated: needed 9 bytes, have 8"},
        {"weak key size 20", [] { (void)IndexStream::parseWeakRefArrayIndex(PropertyStreamBuilder::weakRefArrayIndex(0, 0, 20, {})); },
         "WeakRefArrayIndex.keySize: expected 16 bytes, got 20"},
        {"weak key cut short", [&] { (void)IndexStream::parseWeakRefArrayIndex(shortWeak); },
         "property stream truncated: needed 25 bytes, have 24"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorText(c.call), c.text) << c.fault;
    }
}

namespace {

// A file whose root holds a readable "Slots" vector index, a "Members" set
// index, a "Refs" weak index, an "Empty" weak index of 8 bytes, and a storage
// "/Mob" whose collections have no index streams at all.
std::vector<std::uint8_t> collectionFile() {
    // Parent 0 is the root storage. An index stream sits beside the collection's elements and is
    // named after the collection with " index" added.
    CFBBuilder builder;
    builder.addStream(0, "Slots index", PropertyStreamBuilder::vectorIndex({1, 16}));
    builder.addStream(0, "Members index",
                      PropertyStreamBuilder::setIndex(16, {{3, PropertyStreamBuilder::auidBytes(kKeyText)}}));
    builder.addStream(0, "Refs index",
                      PropertyStreamBuilder::weakRefArrayIndex(1, 5, 16, {PropertyStreamBuilder::auidBytes(kKeyText)}));
    builder.addStream(0, "Empty index", Bytes(8, 0)); // too short even for the header
    Bytes cutVector = PropertyStreamBuilder::vectorIndex({1, 16});
    cutVector.pop_back(); // the second key runs past the end
    builder.addStream(0, "Cut index", cutVector);
    // Two entries take 15 + 2 * 24 = 63 bytes and one byte is dropped, so the first entry is whole
    // and only the second breaks. That lets a test tell an index that was discarded from one that
    // was partly kept.
    Bytes cutSet = PropertyStreamBuilder::setIndex(
        16, {{3, PropertyStreamBuilder::auidBytes(kKeyText)}, {4, PropertyStreamBuilder::auidBytes(kKeyText)}});
    cutSet.pop_back();
    builder.addStream(0, "CutSet index", cutSet);
    builder.addStorage(0, "Mob");
    builder.addStorage(0, "Folder index"); // an index name that is a storage
    return builder.build().bytes;
}

// Decodes a reference property from its stored form: the value bytes hold just the collection's
// name in UTF-16, and the elements come from the index stream found through owner and name. The
// context gives access to that stream and takes the diagnostics.
AAFValue decodeIn(TestDecodeContext& context, std::uint16_t pid, AAFPropertyFormat format, const std::string& name,
                  const std::string& owner) {
    return decodePropertyValue(pid, format, PropertyStreamBuilder::utf16Name(name), context.propertyCatalog(),
                               context.typedefRegistry(), &context, owner);
}

} // namespace

TEST(IndexStream, CollectionValuesFromIndexStreams) {
    TestDecodeContext context(collectionFile());
    const AUID key = AUID::parse(kKeyText);

    // Key 16 shows the two forms side by side: the storage name uses hex, Slots{10}, while the
    // reference keeps the number 16.
    EXPECT_EQ(decodeIn(context, 0x4403, AAFPropertyFormat::strongRefVector, "Slots", "/"),
              AAFValue(AAFValue::StrongRefVector{{AAFRef{"Slots{1}", AAFRef::Key::localKey(1)},
                                                  AAFRef{"Slots{10}", AAFRef::Key::localKey(16)}}}));
    EXPECT_EQ(decodeIn(context, 0x1902, AAFPropertyFormat::strongRefSet, "Members", "/"),
              AAFValue(AAFValue::StrongRefSet{{AAFRef{"Members{3}", AAFRef::Key::auid(key)}}}));
    EXPECT_EQ(decodeIn(context, 0x0013, AAFPropertyFormat::weakRefVector, "Refs", "/"),
              AAFValue(AAFValue::WeakRefVector{{WeakRefKey{1, 5, WeakRefKey::Key::auid(key), std::nullopt}}}));
    // Unreadable weak indexes give empty lists and no diagnostic.
    EXPECT_EQ(decodeIn(context, 0x0013, AAFPropertyFormat::weakRefSet, "Empty", "/"), AAFValue(AAFValue::WeakRefSet{}));
    EXPECT_EQ(decodeIn(context, 0x0013, AAFPropertyFormat::weakRefSet, "Missing", "/Mob"), AAFValue(AAFValue::WeakRefSet{}));
    // This covers all the decodes above, so readable strong indexes must not leave a diagnostic
    // either.
    EXPECT_TRUE(context.sink.entries().empty());
}

// An index that ends inside an element keeps none of the elements read
// before it: the collection falls back to its one keyless element.
TEST(IndexStream, IndexCutShortGivesTheKeylessCollection) {
    TestDecodeContext context(collectionFile());
    // The fallback element is named after the collection itself, with no braces and no key, so
    // callers must expect a reference whose key is empty.
    EXPECT_EQ(decodeIn(context, 0x2603, AAFPropertyFormat::strongRefVector, "Cut", "/"),
              AAFValue(AAFValue::StrongRefVector{{AAFRef{"Cut", std::nullopt}}}));
    EXPECT_EQ(decodeIn(context, 0x2603, AAFPropertyFormat::strongRefSet, "CutSet", "/"),
              AAFValue(AAFValue::StrongRefSet{{AAFRef{"CutSet", std::nullopt}}}));
    // One entry per decode: the fallback value alone would not show that elements were lost.
    ASSERT_EQ(context.sink.entries().size(), 2u);
    for (const auto& diagnostic : context.sink.entries()) {
        EXPECT_EQ(diagnostic.code, "property.index_unreadable");
        EXPECT_NE(diagnostic.message.find("property stream truncated"), std::string::npos) << diagnostic.message;
    }
}

TEST(IndexStream, UnreadableStrongIndexIsReportedAndChargedToItsOwner) {
    // Taken from CFBError itself, so the expected text follows the error's wording. The path fails
    // because /Mob has no index streams.
    const std::string notFound = CFBError::notFound("/Mob/Slots index").description();
    struct Case {
        const char* what;
        std::uint16_t pid;
        std::string collection;
        std::string owner;
        std::optional<PropertyDecodeContext::CachedObject> cached;
        bool walkActive;
        std::string expectedAt;
        std::string expectedClass;
        bool slotsFlagSet;
    };
    const PropertyDecodeContext::CachedObject composition{"CompositionMob", PropertyFailureOwnerKind::selectedComposition, true, false};
    // The rows vary three inputs: the pid, whether an owner is cached, and whether the walk is
    // active. Pid 0x4403 is reported at the owner and 0x2603 at the index path. The class comes
    // from the cached owner and is "unknown" without one.
    const std::vector<Case> cases = {
        {"slots of a composition outside the walk", 0x4403, "Slots", "/Mob", composition, false, "/Mob", "CompositionMob", true},
        {"slots of a composition during the walk", 0x4403, "Slots", "/Mob", composition, true, "/Mob", "CompositionMob", false},
        {"critical pid without a cached owner", 0x4403, "Slots", "/Mob", std::nullopt, false, "/Mob", "unknown", false},
        {"non-critical pid is reported at the index", 0x2603, "Slots", "/Mob", composition, false, "/Mob/Slots index", "CompositionMob", false},
    };
    for (const auto& c : cases) {
        // Each row gets its own context, because the sink, its ledger and the slots flag would
        // otherwise carry over from the row before.
        TestDecodeContext context(collectionFile());
        context.walkActive = c.walkActive;
        if (c.cached) context.objects[c.owner] = *c.cached;

        const AAFValue value = decodeIn(context, c.pid, AAFPropertyFormat::strongRefVector, c.collection, c.owner);
        // The decoded value is the same in all rows; the pid, owner and walk state change only how
        // the failure is recorded.
        EXPECT_EQ(value, AAFValue(AAFValue::StrongRefVector{{AAFRef{"Slots", std::nullopt}}})) << c.what;

        ASSERT_EQ(context.sink.entries().size(), 1u) << c.what;
        const auto& diagnostic = context.sink.entries()[0];
        EXPECT_EQ(diagnostic.code, "property.index_unreadable") << c.what;
        EXPECT_EQ(diagnostic.at, c.expectedAt) << c.what;
        EXPECT_EQ(diagnostic.message, "strong-reference index unreadable: " + notFound) << c.what;
        const std::map<std::string, std::string> detail{{"index", "/Mob/Slots index"}, {"owner", "/Mob"},
                                                        {"class", c.expectedClass}, {"pid", fmt::format("0x{:04x}", c.pid)},
                                                        {"error", notFound}};
        EXPECT_EQ(diagnostic.detail, detail) << c.what;
        // The same slots failure goes to one of two places: outside the walk it is noted in
        // slotsIndexUnreadable, during the walk it sets the ledger's code. With no cached owner,
        // or with pid 0x2603, neither happens.
        EXPECT_EQ(!context.slotsIndexUnreadable.empty(), c.slotsFlagSet) << c.what;
        // Only a critical failure of the selected composition during the walk enters the ledger.
        EXPECT_EQ(context.sink.ledger().selectedCompositionCode.has_value(), c.walkActive && c.cached && c.pid == 0x4403)
            << c.what;
    }
}

TEST(IndexStream, ComponentOwnersAndForcedSequenceComponents) {
    TestDecodeContext context(collectionFile());
    // The cached kind decides where the failure is charged: a component owner is listed by path in
    // the ledger's componentIndexOwnersOutsideWalk.
    context.objects["/Mob"] = {"Sequence", PropertyFailureOwnerKind::component, false, true};
    decodeIn(context, 0x1001, AAFPropertyFormat::strongRefVector, "Components", "/Mob");
    EXPECT_EQ(context.sink.ledger().componentIndexOwnersOutsideWalk, std::vector<std::string>{"/Mob"});

    // An index name that is a storage fails as "not a stream".
    decodeIn(context, 0x2603, AAFPropertyFormat::strongRefSet, "Folder", "/");
    // The name exists in the file, so the error has to differ from the not-found one that a
    // missing index gives.
    EXPECT_EQ(context.sink.entries().back().detail.at("error"), CFBError::notAStream("/Folder index").description());

    // Fill the per-code cap, then a pid 0x1901 failure is still recorded.
    for (int i = 0; i < 70; ++i) {
        context.sink.record("property.index_unreadable", "/filler" + std::to_string(i), "m");
    }
    // Counted after the fillers, since the cap decides how many of the 70 were kept. The next
    // decode must add exactly one entry even though its code is already full.
    const auto before = context.sink.entries().size();
    decodeIn(context, 0x1901, AAFPropertyFormat::strongRefSet, "EssenceData", "/Mob");
    ASSERT_EQ(context.sink.entries().size(), before + 1);
    // The failure is located at the index path and not at the owner, unlike the slots failures of
    // pid 0x4403.
    EXPECT_EQ(context.sink.entries().back().at, "/Mob/EssenceData index");
}
