/*
 * Collects storages and streams by path and writes them as a compound file, so that a test can
 * state its input as a chain of calls. The adding methods append to one list and return the
 * builder; write() replays that list in call order into a new file and leaves the list as it was.
 * The free functions encode the reference names and index streams that such a source needs.
 */
#pragma once

#include "KeelsonWrite/CFBWriteDirEntry.h"
#include "KeelsonWrite/CFBWriteFile.h"
#include "KeelsonWrite/CFBWriteStream.h"
#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/StrongRefSetIndex.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace subsetsourcetest {

using Bytes = std::vector<std::uint8_t>;

// A small source compound file built from storages and streams given by path,
// parents before children.
class SourceBuilder {
public:
    SourceBuilder& storage(const std::string& path, const Bytes& clsid = {})
    {
        items_.push_back({path, true, clsid});
        return *this;
    }
    SourceBuilder& stream(const std::string& path, Bytes bytes)
    {
        items_.push_back({path, false, std::move(bytes)});
        return *this;
    }
    SourceBuilder& properties(const std::string& storagePath, std::vector<keelsonwrite::RawProperty> properties)
    {
        // The path is joined with a slash, so the root is given as an empty string: "/" would
        // yield "//properties".
        return stream(storagePath + "/properties", keelsonwrite::RawPropertyStream::serialize(0x4C, 0x20, properties));
    }

    void write(const std::filesystem::path& file, std::int64_t sectorSize = 512) const
    {
        auto out = keelsonwrite::CFBWriteFile::create(file, sectorSize);
        for (const Item& item : items_) {
            if (item.isStorage) {
                // The fixed-extent span needs exactly 16 bytes, so a CLSID of another length, the
                // empty default included, is left out without an error.
                if (item.bytes.size() == 16) {
                    std::span<const std::uint8_t, 16> clsid(item.bytes.data(), 16);
                    out->addEntry(item.path, keelsonwrite::CFBWriteDirEntry::ObjectType::storage, clsid);
                } else {
                    out->addEntry(item.path, keelsonwrite::CFBWriteDirEntry::ObjectType::storage);
                }
            } else {
                auto stream = out->openStream(item.path);
                stream.write(item.bytes);
            }
        }
        out->close();
    }

private:
    struct Item {
        std::string path;
        bool isStorage;
        Bytes bytes;
    };
    std::vector<Item> items_;
};

// A property value naming a storage (strong reference, vector or set).
inline keelsonwrite::RawProperty refProperty(std::uint16_t pid, std::uint16_t form, const std::string& name)
{
    return {pid, form, keelsonwrite::encodeUTF16String(name)};
}

inline Bytes vectorIndex(const std::vector<std::uint32_t>& keys)
{
    return keelsonwrite::StrongRefSetIndex::serializeVector(100, 0xFFFFFFFFu, keys);
}

// A set index with 16-byte keys derived from the local keys.
inline Bytes setIndex(const std::vector<std::uint32_t>& keys)
{
    std::vector<keelsonwrite::StrongRefSetIndex::Entry> entries;
    // A key fills its 16 bytes with its low byte: 3 gives sixteen times 0x03, and 257 gives the
    // same bytes as 1, so keys should differ modulo 256.
    for (std::uint32_t k : keys)
        entries.push_back({k, 1, Bytes(16, static_cast<std::uint8_t>(k))});
    return keelsonwrite::StrongRefSetIndex::serializeSet(100, 0xFFFFFFFFu, 0x0001, 16, entries);
}

} // namespace subsetsourcetest
