#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/DirEntry.h"

namespace testsupport {

// Builds the bytes of a small, valid compound file from a tree of storages and
// streams, and tells where each structure landed so that a test can damage
// exactly one thing. Layout, in sector order: FAT, directory, MiniFAT, mini
// stream, then the regular streams. Every FAT sector is listed in the header's
// DIFAT (at most 109). Storages link their children as a right-sibling list.
// Test thread only.
class CFBBuilder {
public:
    static constexpr std::uint32_t freeSect = 0xFFFFFFFFu;
    static constexpr std::uint32_t endOfChain = 0xFFFFFFFEu;
    static constexpr std::uint32_t fatSect = 0xFFFFFFFDu;

    struct Node {
        std::string name;
        keelson::CFBObjectType type;
        int parent;
        std::vector<std::uint8_t> data;
        std::array<std::uint8_t, 16> clsid{};
    };

    // The built file and where its parts are. Patch helpers write little-endian.
    struct Result {
        std::vector<std::uint8_t> bytes;
        std::uint32_t sectorSize = 512;
        std::vector<std::uint32_t> fatSectors;
        std::vector<std::uint32_t> dirSectors;
        std::vector<std::uint32_t> miniFATSectors;
        std::vector<std::uint32_t> miniStreamSectors;
        std::vector<std::uint32_t> startSector; // per directory ID; freeSect for none
        std::vector<bool> inMiniStream;         // per directory ID

        std::size_t sectorOffset(std::uint32_t sector) const;
        std::size_t dirEntryOffset(std::uint32_t dirID) const;
        // Offset of the FAT (or MiniFAT) entry for a sector (or mini sector).
        std::size_t fatEntryOffset(std::uint32_t sector) const;
        std::size_t miniFATEntryOffset(std::uint32_t miniSector) const;

        void setUInt16(std::size_t offset, std::uint16_t value);
        void setUInt32(std::size_t offset, std::uint32_t value);
        void setUInt64(std::size_t offset, std::uint64_t value);
    };

    explicit CFBBuilder(std::uint32_t sectorSize = 512);

    // Node 0 is the root storage, named "Root Entry".
    int addStorage(int parent, const std::string& name);
    int addStream(int parent, const std::string& name, std::vector<std::uint8_t> data);
    Node& node(int index) { return nodes_.at(static_cast<std::size_t>(index)); }

    Result build() const;

    // A 128-byte directory record; `name` is ASCII, stored as UTF-16LE with its
    // terminating NUL.
    static std::vector<std::uint8_t> dirRecord(const std::string& name, keelson::CFBObjectType type,
                                               std::uint32_t left, std::uint32_t right, std::uint32_t child,
                                               std::uint32_t start, std::uint64_t size);

    std::uint32_t miniStreamCutoff = 4096;

private:
    std::uint32_t sectorSize_;
    std::vector<Node> nodes_;
};

// Opens bytes as a compound file through a scratch file (removed again once
// mapped). Throws what the open throws.
std::unique_ptr<keelson::CompoundFile> openCompoundBytes(std::span<const std::uint8_t> bytes,
                                                         keelson::DiagnosticsSink* sink = nullptr);

// Deterministic filler bytes (seeded), so that misplaced reads show up.
std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed);

} // namespace testsupport
