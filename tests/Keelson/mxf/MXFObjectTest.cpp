/*
 * Checks how the bytes of a local set become a typed MXFObject. makeMXFObject picks the class from
 * the set key, and decodeLocalSet then walks the items, finds a property name for each tag and
 * stores the value under that name, with the primer table supplying the meaning of dynamic tags.
 * Most tests call these steps directly on hand-made items, without a file. References between
 * objects need a live MXFFile and are tested through openBytes().
 */
#include "Keelson/mxf/MXFError.h"
#include "Keelson/mxf/MXFFile.h"
#include "Keelson/mxf/MXFLocalSet.h"
#include "Keelson/mxf/MXFSetClasses.h"
#include "Keelson/mxf/MXFValueReaders.h"

#include "tests/Keelson/mxf/MXFTestBytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace keelson {
namespace {

using namespace mxftest;

// Decodes one set's items into a fresh object of the class `kk` names.
std::shared_ptr<MXFObject> decode(std::uint8_t kk, const Bytes& setItems,
                                  const std::unordered_map<std::uint16_t, AUID>& primerTable = {}) {
    // The buffer holds bare items without a KLV header, so the set spans it from 0 to its full
    // size. An unknown kk gives null before anything is decoded.
    auto object = makeMXFObject(readMXFAUID(setKey(kk)));
    if (!object) return nullptr;
    decodeLocalSet(setItems, 0, static_cast<std::int64_t>(setItems.size()), *object, primerTable);
    return object;
}

// Turns the outcome into text so that one EXPECT_EQ covers both cases: "(no error)" matches no
// MXFError message expected here. Exceptions of other types pass through and fail the test.
std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const MXFError& error) {
        return error.description();
    }
    return "(no error)";
}

TEST(MXFObjectTest, FactoryNamesClasses) {
    struct Row {
        std::uint8_t kk;
        const char* className;
    };
    const std::vector<Row> rows = {
        {0x2f, "MXFPreface"}, {0x18, "MXFContentStorage"}, {0x36, "MXFMaterialPackage"},
        {0x37, "MXFSourcePackage"}, {0x3b, "MXFTrack"}, {0x3a, "MXFStaticTrack"}, {0x39, "MXFEventTrack"},
        {0x0f, "MXFSequence"}, {0x11, "MXFSourceClip"}, {0x14, "MXFTimecode"}, {0x09, "MXFFiller"},
        {0x44, "MXFMultipleDescriptor"}, {0x42, "MXFSoundDescriptor"}, {0x47, "MXFAES3AudioDescriptor"},
        {0x48, "MXFPCMDescriptor"}, {0x51, "MXFMPEG2VideoDescriptor"}, {0x32, "MXFNetworkLocator"},
        {0x23, "MXFEssenceData"}, {0x3f, "MXFTaggedValue"},
    };
    for (const auto& row : rows) {
        const auto object = makeMXFObject(readMXFAUID(setKey(row.kk)));
        ASSERT_NE(object, nullptr) << row.className;
        EXPECT_EQ(object->className(), row.className);
    }
    // An unlisted key gives null, not a generic object, so callers have to check the result.
    EXPECT_EQ(makeMXFObject(readMXFAUID(setKey(0x43))), nullptr);
    // A different version byte is a different key.
    Bytes otherVersion = setKey(0x2f);
    otherVersion[7] = 0x02;
    EXPECT_EQ(makeMXFObject(readMXFAUID(otherVersion)), nullptr);
    // Sound and AES3 descriptors are PCM descriptors; MPEG-2 video is CDCI.
    EXPECT_NE(dynamic_cast<MXFPCMDescriptor*>(makeMXFObject(readMXFAUID(setKey(0x42))).get()), nullptr);
    EXPECT_NE(dynamic_cast<MXFCDCIDescriptor*>(makeMXFObject(readMXFAUID(setKey(0x51))).get()), nullptr);
}

TEST(MXFObjectTest, PropertyKinds) {
    struct Row {
        const char* name;
        std::uint8_t kk;
        std::uint16_t tag;
        Bytes value;
        MXFValue expected;
    };
    // The same 16 bytes go through three properties: DataDef turns them into a name, UsageCode
    // keeps them as they are, and ContainerFormat exchanges their halves.
    const Bytes picture = pictureDataDef();
    // The property decides how bytes are read, not their number. 0xffffffff is 4294967295 as
    // SlotID but -1 as PhaseFrame, and Length is unsigned in set 0x0f but signed in set 0x42.
    // FrameLayout takes the first byte and ignores the second. Locked with the value 2 is false,
    // so a flag is not true for just any non-zero byte.
    const std::vector<Row> rows = {
        {"SlotID", 0x3b, 0x4801, {0xff, 0xff, 0xff, 0xff}, MXFValue(std::int64_t{4294967295})},
        {"PhaseFrame", 0x0c, 0x0d04, {0xff, 0xff, 0xff, 0xff}, MXFValue(std::int64_t{-1})},
        {"Origin", 0x3b, 0x4b02, u64(0xfffffffffffffffeULL), MXFValue(std::int64_t{-2})},
        {"Length", 0x0f, 0x0202, u64(0xffffffffffffffffULL), MXFValue(std::uint64_t{0xffffffffffffffffULL})},
        {"Length", 0x42, 0x3002, u64(48000), MXFValue(std::int64_t{48000})},
        {"FPS", 0x14, 0x1502, u16(25), MXFValue(std::int64_t{25})},
        {"FrameLayout", 0x28, 0x320c, {0x01, 0x99}, MXFValue(std::int64_t{1})},
        {"Drop", 0x14, 0x1503, {0x01}, MXFValue(true)},
        {"Locked", 0x42, 0x3d02, {0x02}, MXFValue(false)},
        {"EditRate", 0x3b, 0x4b01, cat({u32(30000), u32(1001)}), MXFValue(MXFRational{30000, 1001})},
        {"DataDef", 0x11, 0x0201, picture, MXFValue(MXFDataDef{"DataDef_Picture"})},
        // a label outside the table is still stored, without a name
        {"DataDef", 0x11, 0x0201, Bytes(16, 0x33), MXFValue(MXFDataDef{std::nullopt})},
        {"UsageCode", 0x36, 0x4408, picture, MXFValue(readMXFAUID(picture))},
        {"ContainerFormat", 0x42, 0x3004, picture, MXFValue(swapMXFLabelHalves(readMXFAUID(picture)))},
        {"Name", 0x37, 0x4402, utf16be("Tape"), MXFValue(std::string("Tape"))},
        {"VideoLineMap", 0x28, 0x320d, cat({u32(2), u32(4), u32(21), u32(584)}), MXFValue(std::vector<std::int32_t>{21, 584})},
        {"Descriptor", 0x37, 0x4701, uid(9), MXFValue(MXFRef{readMXFAUID(uid(9))})},
        {"CreationTime", 0x36, 0x4405, cat({u32(0x07e80307), u32(0x09050000)}), MXFValue(MXFTimestamp{2024, 3, 7, 9, 5, 0})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto object = decode(row.kk, items({{row.tag, row.value}}));
        ASSERT_NE(object, nullptr);
        const MXFValue* stored = object->value(row.name);
        ASSERT_NE(stored, nullptr);
        // MXFValue is a variant, so equality also requires the same alternative: a signed 48000
        // does not equal an unsigned 48000.
        EXPECT_EQ(*stored, row.expected);
    }
}

TEST(MXFObjectTest, PrefaceItems) {
    const auto object = decode(0x2f, items({{0x3c0a, uid(1)}, {0x3b03, uid(2)}, {0x3b09, opAtomLabel()}}));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->instanceID, readMXFAUID(uid(1)));
    // Three items went in, but the instance identifier is kept in instanceID and not among the
    // properties.
    EXPECT_EQ(object->data.size(), 2u);
    EXPECT_EQ(std::get<MXFRef>(*object->value("ContentStorage")).auid, readMXFAUID(uid(2)));
    EXPECT_EQ(std::get<AUID>(*object->value("OperationalPattern")).description(), "060e2b34-0401-0102-0d01-020110000000");
}

TEST(MXFObjectTest, ValuesThatAreNotStored) {
    // Zero-length instance identifier, invalid date, indirect value of another type.
    const auto package = decode(0x36, items({{0x3c0a, {}}, {0x4405, cat({u32(0x07e7021d), u32(0)})}}));
    EXPECT_FALSE(package->instanceID.has_value());
    // 0x07e7021d is 29 February 2023, a day that does not exist. The property is left out and the
    // rest of the set stays usable.
    EXPECT_EQ(package->value("CreationTime"), nullptr);
    const auto tagged = decode(0x3f, items({{0x5003, Bytes(20, 0x11)}}));
    EXPECT_EQ(tagged->value("Value"), nullptr);
    // A tag of another class is ignored.
    const auto track = decode(0x3b, items({{0x4402, utf16be("x")}}));
    EXPECT_TRUE(track->data.empty());
}

TEST(MXFObjectTest, DynamicTagsNeedThePrimer) {
    // A label outside the table, and FrameSampleSize in file order.
    const Bytes otherLabel{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01,
                           0xa0, 0x24, 0x00, 0x60, 0x94, 0xeb, 0x75, 0xcb};
    const Bytes tableLabel{0xa0, 0x24, 0x00, 0x60, 0x94, 0xeb, 0x75, 0xcb, 0xce, 0x2a, 0xca, 0x50, 0x51, 0xab, 0x11, 0xd3};
    const std::unordered_map<std::uint16_t, AUID> primerTable{{0x8001, readMXFAUID(tableLabel)},
                                                              {0x8002, readMXFAUID(otherLabel)}};
    const Bytes setItems = items({{0x8001, u32(0x00012000)}, {0x8002, u32(7)}});
    // Without a primer entry, tag 0x8001 cannot be tied to a property and is skipped without an
    // error.
    EXPECT_EQ(decode(0x42, setItems)->value("FrameSampleSize"), nullptr);
    const auto withPrimer = decode(0x42, setItems, primerTable);
    ASSERT_NE(withPrimer->value("FrameSampleSize"), nullptr);
    EXPECT_EQ(withPrimer->integer("FrameSampleSize"), 0x12000);
    // Tag 0x8002 is in the primer too, but its label matches no known property, so one value is
    // stored.
    EXPECT_EQ(withPrimer->data.size(), 1u);
}

TEST(MXFObjectTest, ItemsCutByTheEndOfTheFile) {
    // Last item declares 40 bytes, only 10 remain: a string reads the 10.
    Bytes cutName = cat({u16(0x4402), u16(40), utf16be("ABCD")});
    const auto package = decode(0x37, cutName);
    // The declared length is clamped to the bytes that exist, and the closing U+0000 is not part
    // of the text.
    EXPECT_EQ(std::get<std::string>(*package->value("Name")), "ABCD");
    // The same cut under a u32 property that got 2 bytes fails.
    Bytes cutSlot = cat({u16(0x4801), u16(40), {0x00, 0x01}});
    EXPECT_EQ(errorText([&] { decode(0x3b, cutSlot); }), "MXF data truncated while reading u32be");
    // A set that claims more items than the file holds: tag header cut off.
    Bytes shortSet = cat({items({{0x4801, u32(1)}}), {0x48}});
    auto track = makeMXFObject(readMXFAUID(setKey(0x3b)));
    // The buffer has 9 bytes: one whole item of 2 + 2 + 4 and the first byte of another tag. With
    // 100 bytes declared, the walk goes on to that lone byte and fails. A cut value may be
    // tolerated, but a cut tag header is an error.
    EXPECT_EQ(errorText([&] { decodeLocalSet(shortSet, 0, 100, *track, {}); }),
              "MXF data truncated while reading local set tag header");
    // Skipping walks the items without an object to fill, and must fail at the same point with the
    // same text as decoding.
    EXPECT_EQ(errorText([&] { skipLocalSet(shortSet, 0, 100); }), "MXF data truncated while reading local set tag header");
    // With 8 bytes declared the walk ends right after the first item and never looks at the stray
    // byte.
    EXPECT_EQ(errorText([&] { skipLocalSet(shortSet, 0, 8); }), "(no error)");
}

TEST(MXFObjectTest, ReferencesResolveThroughTheFile) {
    // A package naming three slots, the second of which is not in the file.
    const Bytes file = cat({
        localSet(0x36, {{0x3c0a, uid(1)}, {0x4403, refBatch({uid(2), uid(3), uid(4)})}, {0x4701, uid(4)}}),
        localSet(0x3b, {{0x3c0a, uid(2)}}),
        localSet(0x3b, {{0x3c0a, uid(4)}, {0x4801, u32(9)}}),
    });
    auto mxf = openBytes(file);
    auto package = mxf->object(readMXFAUID(uid(1)));
    ASSERT_NE(package, nullptr);
    const auto slots = package->references("Slots");
    // uid(3) has no set and is dropped, so a position in this list need not match the position in
    // the stored batch.
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_EQ(slots[0]->instanceID, readMXFAUID(uid(2)));
    EXPECT_EQ(slots[1]->instanceID, readMXFAUID(uid(4)));
    // This compares pointers: two properties that name the same identifier must yield the same
    // object, not two copies.
    EXPECT_EQ(package->reference("Descriptor"), slots[1]);
    // The wrong case gives nothing.
    EXPECT_EQ(package->reference("Slots"), nullptr);
    EXPECT_TRUE(package->references("Descriptor").empty());
    // A property that holds no number gives an empty result here, not an error.
    EXPECT_EQ(package->integer("Descriptor"), std::nullopt);

    // The package outlives the file, but its references are looked up through the file on each
    // call. Once the file is gone they give null and an empty list, so resolve what is needed
    // before dropping it.
    mxf.reset();
    EXPECT_EQ(package->reference("Descriptor"), nullptr);
    EXPECT_TRUE(package->references("Slots").empty());
}

TEST(MXFObjectTest, IntegerCapsUnsignedValues) {
    const auto sequence = decode(0x0f, items({{0x0202, u64(0xffffffffffffffffULL)}}));
    // The stored value is 2^64 - 1. It is capped at the int64 maximum, since a plain cast would
    // give -1, which reads as a negative length.
    EXPECT_EQ(sequence->integer("Length"), std::numeric_limits<std::int64_t>::max());
    const auto clip = decode(0x11, items({{0x1201, u64(1234)}}));
    EXPECT_EQ(clip->integer("StartTime"), 1234);
}

} // namespace
} // namespace keelson
