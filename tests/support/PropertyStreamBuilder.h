#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Encodes AAF "properties" streams, reference index streams and the small
// value layouts that tests feed to the property decoders. Produces
// well-formed bytes; tests damage them afterwards. Test thread only.
class PropertyStreamBuilder {
public:
    struct Entry {
        std::uint16_t pid;
        std::uint16_t format;
        std::vector<std::uint8_t> value;
    };

    PropertyStreamBuilder& version(std::uint8_t value);
    PropertyStreamBuilder& add(std::uint16_t pid, std::uint16_t format, std::vector<std::uint8_t> value);
    // Header (0x4C, version, count), the 6-byte index entries, then the values.
    std::vector<std::uint8_t> build() const;

    // ASCII name as UTF-16LE with its terminating NUL, as collection and
    // child names are stored.
    static std::vector<std::uint8_t> utf16Name(const std::string& ascii);
    // The 16 stored bytes of an AUID text.
    static std::vector<std::uint8_t> auidBytes(const std::string& text);

    static std::vector<std::uint8_t> vectorIndex(const std::vector<std::uint32_t>& localKeys);
    // Entries are (local key, key bytes); every key must be keySize bytes.
    static std::vector<std::uint8_t> setIndex(
        std::uint8_t keySize, const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& entries);
    static std::vector<std::uint8_t> weakRefArrayIndex(std::uint16_t weakrefIndex, std::uint16_t keyPID,
                                                       std::uint8_t keySize,
                                                       const std::vector<std::vector<std::uint8_t>>& keys);
    // A weakRef value: index, key pid, key size = key.size(), the key.
    static std::vector<std::uint8_t> weakRef(std::uint16_t weakrefIndex, std::uint16_t keyPID,
                                             const std::vector<std::uint8_t>& key);

private:
    std::uint8_t version_ = 1;
    std::vector<Entry> entries_;
};

void appendUInt16LE(std::vector<std::uint8_t>& out, std::uint16_t value);
void appendUInt32LE(std::vector<std::uint8_t>& out, std::uint32_t value);

} // namespace testsupport
