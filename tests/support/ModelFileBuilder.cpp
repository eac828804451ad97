/*
 * Typed values become property entries, entries become "properties" and index streams, and those
 * streams go into one in-memory compound file, `cfb_`. Adding a storage returns an int handle that
 * later calls take as parent or owner, so a storage must be added before anything inside it.
 * Property lists are encoded during the call that receives them, so changing a list afterwards has
 * no effect on the file. Nothing here checks that a reference, its index stream and its element
 * storages agree: the caller passes the same collection name and keys to each.
 */
#include "tests/support/ModelFileBuilder.h"

#include "tests/support/PropertyStreamBuilder.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace {

// Shifting instead of copying memory keeps the order low byte first on any host: 0x1234 becomes 34
// 12.
void append16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void append64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The local keeps both iterators on one object; two separate calls could yield iterators of
// different temporaries.
std::vector<std::uint8_t> bytesOf(const keelson::AUID& auid) {
    const auto b = auid.bytes();
    return {b.begin(), b.end()};
}

} // namespace

namespace modelprop {

std::vector<std::uint8_t> utf16z(const std::string& ascii) { return PropertyStreamBuilder::utf16Name(ascii); }

// Bytes pass through with no check against the pid's type, so a test can also store a value of the
// wrong length.
ModelProperty data(std::uint16_t pid, std::vector<std::uint8_t> bytes) { return {pid, formatData, std::move(bytes)}; }

ModelProperty string(std::uint16_t pid, const std::string& ascii) { return data(pid, utf16z(ascii)); }

ModelProperty u8(std::uint16_t pid, std::uint8_t value) { return data(pid, {value}); }

ModelProperty u16(std::uint16_t pid, std::uint16_t value) {
    std::vector<std::uint8_t> b;
    append16(b, value);
    return data(pid, b);
}

ModelProperty u32(std::uint16_t pid, std::uint32_t value) {
    std::vector<std::uint8_t> b;
    append32(b, value);
    return data(pid, b);
}

// The cast keeps the two's complement bits, so -1 is stored as eight FF bytes.
ModelProperty i64(std::uint16_t pid, std::int64_t value) {
    std::vector<std::uint8_t> b;
    append64(b, static_cast<std::uint64_t>(value));
    return data(pid, b);
}

ModelProperty boolean(std::uint16_t pid, bool value) { return data(pid, {static_cast<std::uint8_t>(value ? 1 : 0)}); }

// Numerator first, in 8 bytes: 48000/1 becomes 80 BB 00 00 01 00 00 00. A zero denominator is
// written as given.
ModelProperty rational(std::uint16_t pid, std::int32_t numerator, std::int32_t denominator) {
    std::vector<std::uint8_t> b;
    append32(b, static_cast<std::uint32_t>(numerator));
    append32(b, static_cast<std::uint32_t>(denominator));
    return data(pid, b);
}

ModelProperty auid(std::uint16_t pid, const keelson::AUID& value) { return data(pid, bytesOf(value)); }

ModelProperty mobID(std::uint16_t pid, const keelson::MobID& value) {
    return data(pid, {value.bytesLE().begin(), value.bytesLE().end()});
}

// The value is only the name of the storage that holds the object; the caller adds that storage,
// under the same name, to the owner of this property.
ModelProperty strongRef(std::uint16_t pid, const std::string& storageName) {
    return {pid, formatStrongRef, utf16z(storageName)};
}

// Names the collection, not its elements. Those are found through the stream addVectorIndex writes
// and the storages named by elementName, so all three need the same collection name.
ModelProperty strongRefVector(std::uint16_t pid, const std::string& collectionName) {
    return {pid, formatStrongRefVector, utf16z(collectionName)};
}

ModelProperty strongRefSet(std::uint16_t pid, const std::string& collectionName) {
    return {pid, formatStrongRefSet, utf16z(collectionName)};
}

// Shared by both overloads, which differ only in key length. `weakrefIndex` is the position of the
// target's path in the table written by setReferencedProperties, so reordering those paths
// redirects existing weak references.
static ModelProperty weakRefBytes(std::uint16_t pid, std::uint16_t weakrefIndex, std::uint16_t keyPID,
                                  const std::vector<std::uint8_t>& key) {
    return {pid, formatWeakRef, PropertyStreamBuilder::weakRef(weakrefIndex, keyPID, key)};
}

ModelProperty weakRef(std::uint16_t pid, std::uint16_t weakrefIndex, std::uint16_t keyPID, const keelson::AUID& key) {
    return weakRefBytes(pid, weakrefIndex, keyPID, bytesOf(key));
}

ModelProperty weakRef(std::uint16_t pid, std::uint16_t weakrefIndex, std::uint16_t keyPID, const keelson::MobID& key) {
    return weakRefBytes(pid, weakrefIndex, keyPID, {key.bytesLE().begin(), key.bytesLE().end()});
}

// The 17 bytes of byte order mark and type AUID come before the payload, so a 4-byte payload makes
// a 21-byte value. The payload must already be little-endian, to match the mark.
ModelProperty indirect(std::uint16_t pid, const keelson::AUID& typedefAUID, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> b{0x4C};
    const auto id = bytesOf(typedefAUID);
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return data(pid, b);
}

} // namespace modelprop

std::vector<std::uint8_t> encodePropertyStream(const std::vector<ModelProperty>& properties) {
    PropertyStreamBuilder builder;
    // Entries go in the caller's order, and duplicate pids are not filtered out here.
    for (const ModelProperty& p : properties) builder.add(p.pid, p.format, p.bytes);
    return builder.build();
}

std::vector<std::uint8_t> encodeVectorIndex(const std::vector<std::uint32_t>& localKeys) {
    return PropertyStreamBuilder::vectorIndex(localKeys);
}

std::vector<std::uint8_t> encodeSetIndex(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& entries) {
    // The key size is stated once for the whole index, so it is taken from the first entry; an
    // empty set has no key to measure and states 16.
    const std::size_t keySize = entries.empty() ? 16 : entries.front().second.size();
    return PropertyStreamBuilder::setIndex(static_cast<std::uint8_t>(keySize), entries);
}

// Paths are flattened first because the slot count, which includes the closing zeros, stands ahead
// of the slots. Paths {1,2} and {3} give slots 1 2 0 3 0, hence path count 2, slot count 5 and a
// stream of 1 + 2 + 4 + 10 = 17 bytes.
std::vector<std::uint8_t> encodeReferencedProperties(const std::vector<std::vector<std::uint16_t>>& paths) {
    std::vector<std::uint16_t> slots;
    for (const auto& path : paths) {
        slots.insert(slots.end(), path.begin(), path.end());
        slots.push_back(0);
    }
    std::vector<std::uint8_t> out{0x4C};
    append16(out, static_cast<std::uint16_t>(paths.size()));
    append32(out, static_cast<std::uint32_t>(slots.size()));
    for (std::uint16_t pid : slots) append16(out, pid);
    return out;
}

// Under one `fill`, different tags give different IDs.
keelson::MobID testMobID(std::uint8_t tag, std::uint8_t fill) {
    std::vector<std::uint8_t> b(32, fill);
    b[31] = tag;
    return keelson::MobID(b);
}

keelson::AUID testAUID(std::uint8_t tag) {
    std::vector<std::uint8_t> b(16, 0xA5);
    b[0] = tag;
    return keelson::AUID(b);
}

keelson::AUID aafClassAUID(std::uint8_t xx) {
    char text[40];
    // Two padded digits keep the group four characters wide: 0x0f gives "0f00". The text is 36
    // characters and a NUL, which fits the buffer.
    std::snprintf(text, sizeof text, "0d010101-0101-%02x00-060e-2b3402060101", xx);
    return keelson::AUID::parse(text);
}

keelson::AUID aafRootClassAUID() { return keelson::AUID::parse("b3b398a5-1c90-11d4-8053-080036210804"); }

// The root is not made through addBareStorage, so its class AUID is set here, before any other
// call.
ModelFileBuilder::ModelFileBuilder(std::uint32_t sectorSize) : cfb_(sectorSize) {
    const auto id = aafRootClassAUID().bytes();
    std::copy(id.begin(), id.end(), cfb_.node(root).clsid.begin());
}

int ModelFileBuilder::addBareStorage(int parent, const std::string& name, const keelson::AUID& classAUID) {
    const int storage = cfb_.addStorage(parent, name);
    // The class field gets the same byte sequence that bytesOf gives an AUID stored as a property
    // value.
    const auto id = classAUID.bytes();
    std::copy(id.begin(), id.end(), cfb_.node(storage).clsid.begin());
    return storage;
}

int ModelFileBuilder::addObject(int parent, const std::string& name, const keelson::AUID& classAUID,
                                const std::vector<ModelProperty>& properties) {
    const int storage = addBareStorage(parent, name, classAUID);
    cfb_.addStream(storage, "properties", encodePropertyStream(properties));
    return storage;
}

// Adds a stream with a fixed name, so call it once per file; setProperties likewise once per
// storage, and not on one made by addObject, which already has that stream.
void ModelFileBuilder::setRootProperties(const std::vector<ModelProperty>& properties) {
    cfb_.addStream(root, "properties", encodePropertyStream(properties));
}

void ModelFileBuilder::setProperties(int storage, const std::vector<ModelProperty>& properties) {
    cfb_.addStream(storage, "properties", encodePropertyStream(properties));
}

void ModelFileBuilder::addStream(int parent, const std::string& name, std::vector<std::uint8_t> bytes) {
    cfb_.addStream(parent, name, std::move(bytes));
}

// The index sits in the owner, beside the element storages. The order of `localKeys` is the order
// of the vector's elements.
void ModelFileBuilder::addVectorIndex(int owner, const std::string& collection,
                                      const std::vector<std::uint32_t>& localKeys) {
    cfb_.addStream(owner, collection + " index", encodeVectorIndex(localKeys));
}

void ModelFileBuilder::addSetIndex(int owner, const std::string& collection,
                                   const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& entries) {
    cfb_.addStream(owner, collection + " index", encodeSetIndex(entries));
}

void ModelFileBuilder::setReferencedProperties(const std::vector<std::vector<std::uint16_t>>& paths) {
    cfb_.addStream(root, "referenced properties", encodeReferencedProperties(paths));
}

std::string ModelFileBuilder::elementName(const std::string& collection, std::uint32_t localKey) {
    char hex[16];
    // No zero padding: key 26 of collection "Slots" gives "Slots{1a}". Eight digits and a NUL are
    // the longest result, so the buffer suffices.
    std::snprintf(hex, sizeof hex, "%x", localKey);
    return collection + "{" + hex + "}";
}

// Leaves the builder as it is, so more can be added and the file built again.
std::vector<std::uint8_t> ModelFileBuilder::build() const { return cfb_.build().bytes; }

} // namespace testsupport
