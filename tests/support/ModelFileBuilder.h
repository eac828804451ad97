#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MobID.h"
#include "tests/support/CFBBuilder.h"

namespace testsupport {

// One entry of a "properties" stream as written: pid, stored-form code, value bytes.
struct ModelProperty {
    std::uint16_t pid = 0;
    std::uint16_t format = 0;
    std::vector<std::uint8_t> bytes;
};

// Encoders of single property values, as AAF stores them (little-endian);
// stream and index layouts come from PropertyStreamBuilder.
namespace modelprop {
inline constexpr std::uint16_t formatData = 0x82;
inline constexpr std::uint16_t formatStrongRef = 0x22;
inline constexpr std::uint16_t formatStrongRefVector = 0x32;
inline constexpr std::uint16_t formatStrongRefSet = 0x3A;
inline constexpr std::uint16_t formatWeakRef = 0x02;

// ASCII text as UTF-16LE with its terminating NUL.
std::vector<std::uint8_t> utf16z(const std::string& ascii);

ModelProperty data(std::uint16_t pid, std::vector<std::uint8_t> bytes);
ModelProperty string(std::uint16_t pid, const std::string& ascii);
ModelProperty u8(std::uint16_t pid, std::uint8_t value);
ModelProperty u16(std::uint16_t pid, std::uint16_t value);
ModelProperty u32(std::uint16_t pid, std::uint32_t value);
ModelProperty i64(std::uint16_t pid, std::int64_t value);
ModelProperty boolean(std::uint16_t pid, bool value);
ModelProperty rational(std::uint16_t pid, std::int32_t numerator, std::int32_t denominator);
ModelProperty auid(std::uint16_t pid, const keelson::AUID& value);
ModelProperty mobID(std::uint16_t pid, const keelson::MobID& value);
ModelProperty strongRef(std::uint16_t pid, const std::string& storageName);
ModelProperty strongRefVector(std::uint16_t pid, const std::string& collectionName);
ModelProperty strongRefSet(std::uint16_t pid, const std::string& collectionName);
// A weak reference keyed by an AUID (16 bytes) or a MobID (32 bytes).
ModelProperty weakRef(std::uint16_t pid, std::uint16_t weakrefIndex, std::uint16_t keyPID, const keelson::AUID& key);
ModelProperty weakRef(std::uint16_t pid, std::uint16_t weakrefIndex, std::uint16_t keyPID, const keelson::MobID& key);
// An indirect value: byte order "L", the actual type's AUID, the payload.
ModelProperty indirect(std::uint16_t pid, const keelson::AUID& typedefAUID, const std::vector<std::uint8_t>& payload);
} // namespace modelprop

// A "properties" stream: "L", version, entry count, index, values.
std::vector<std::uint8_t> encodePropertyStream(const std::vector<ModelProperty>& properties);
// Index stream of a strong-reference vector.
std::vector<std::uint8_t> encodeVectorIndex(const std::vector<std::uint32_t>& localKeys);
// Index stream of a strong-reference set; every key has the same size (16 or 32).
std::vector<std::uint8_t> encodeSetIndex(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& entries);
// "/referenced properties": "L", path count, slot count, pids with a 0 after each path.
std::vector<std::uint8_t> encodeReferencedProperties(const std::vector<std::vector<std::uint16_t>>& paths);

// A MobID whose bytes are all `fill` except the last, which is `tag`.
keelson::MobID testMobID(std::uint8_t tag, std::uint8_t fill = 0x11);
// The AUID of a made-up definition, distinct per tag.
keelson::AUID testAUID(std::uint8_t tag);
// The class AUID of "0d010101-0101-XX00-060e-2b3402060101".
keelson::AUID aafClassAUID(std::uint8_t xx);
keelson::AUID aafRootClassAUID();

// Builds an AAF-shaped compound file: storages carrying class AUIDs, each
// with its "properties" stream, collection index streams and element storages.
// Test thread only.
class ModelFileBuilder {
public:
    // 512- or 4096-byte sectors; the larger holds files beyond a few megabytes.
    explicit ModelFileBuilder(std::uint32_t sectorSize = 512);

    static constexpr int root = 0;

    // A storage with that class AUID and a "properties" stream of the given entries.
    int addObject(int parent, const std::string& name, const keelson::AUID& classAUID,
                  const std::vector<ModelProperty>& properties);
    // A storage with that class AUID and no "properties" stream.
    int addBareStorage(int parent, const std::string& name, const keelson::AUID& classAUID);
    void setRootProperties(const std::vector<ModelProperty>& properties);
    // The "properties" stream of a storage made with addBareStorage.
    void setProperties(int storage, const std::vector<ModelProperty>& properties);
    void addStream(int parent, const std::string& name, std::vector<std::uint8_t> bytes);
    // The "<name> index" stream of a vector owned by `owner`.
    void addVectorIndex(int owner, const std::string& collection, const std::vector<std::uint32_t>& localKeys);
    void addSetIndex(int owner, const std::string& collection,
                     const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& entries);
    void setReferencedProperties(const std::vector<std::vector<std::uint16_t>>& paths);

    // "<collection>{<lower-case hex key>}"
    static std::string elementName(const std::string& collection, std::uint32_t localKey);

    std::vector<std::uint8_t> build() const;
    CFBBuilder& cfb() { return cfb_; }

private:
    CFBBuilder cfb_;
};

} // namespace testsupport
