#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keelsonwrite {

// The index stream of a strongly referenced set (one member storage per entry,
// keyed by a 16- or 32-byte key), with the vector index layout beside it. Plain
// value; parsing checks the stream's size against its count before reading.
struct StrongRefSetIndex {
    struct Entry {
        std::uint32_t localKey = 0;
        std::uint32_t refCount = 0;
        std::vector<std::uint8_t> keyBytes;

        bool operator==(const Entry&) const = default;
    };

    // The index of a strongly referenced vector: member local keys in vector order.
    struct VectorIndex {
        std::uint32_t nextFreeKey = 0;
        std::uint32_t lastFreeKey = 0;
        std::vector<std::uint32_t> localKeys;

        // Hands out nextFreeKey and appends it. Throws
        // SourceStructureFailure.limitExceeded, changing nothing, once the keys are spent.
        std::uint32_t allocateLocalKey();

        bool operator==(const VectorIndex&) const = default;
    };

    std::uint32_t nextFreeKey = 0;
    std::uint32_t lastFreeKey = 0;
    std::uint16_t keyPID = 0;
    std::uint8_t keySize = 0;
    std::vector<Entry> entries;

    bool operator==(const StrongRefSetIndex&) const = default;

    // Keys are written as they are, whatever their length. Throws
    // CFBWriteError.limitExceeded rather than write a wrapped count.
    static std::vector<std::uint8_t> serializeSet(std::uint32_t nextFreeKey, std::uint32_t lastFreeKey,
                                                  std::uint16_t keyPID, std::uint8_t keySize,
                                                  const std::vector<Entry>& entries);
    // Throws CFBWriteError.invalidArgument for a stream whose size, key size or
    // count do not agree.
    static StrongRefSetIndex parseSet(std::span<const std::uint8_t> bytes);

    static std::vector<std::uint8_t> serializeVector(std::uint32_t nextFreeKey, std::uint32_t lastFreeKey,
                                                     const std::vector<std::uint32_t>& localKeys);
    static VectorIndex parseVector(std::span<const std::uint8_t> bytes);
};

// base + "{" + the key in lower-case hex without leading zeros + "}" ("Mobs{1a}").
std::string memberStorageName(std::string_view base, std::uint32_t localKey);

} // namespace keelsonwrite
