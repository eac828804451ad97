#pragma once

#include "Keelson/mxf/MXFObject.h"
#include "Keelson/mxf/MXFSetClasses.h"
#include "Keelson/storage/AUID.h"
#include "Keelson/storage/MappedFile.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace keelson {

// One opened MXF file: the header partition's sets, the partition pack's facts
// and the location of the first essence element. Complete when the constructor
// returns and never changed afterwards; calling thread only. Owns its sets;
// they resolve references through a link that expires with this object, so it
// is neither copied nor moved.
class MXFFile {
public:
    // Maps the file (read-only) and scans it. Throws std::system_error when the
    // file cannot be read and MXFError for damaged KLV or set data.
    explicit MXFFile(const std::filesystem::path& path);
    // Scans bytes already in memory (`path` is only recorded).
    explicit MXFFile(std::shared_ptr<const MappedFile> data, std::string path = {});

    MXFFile(const MXFFile&) = delete;
    MXFFile& operator=(const MXFFile&) = delete;

    std::span<const std::uint8_t> fileData() const { return data_->bytes(); }
    const std::string& path() const { return path_; }

    // Every set that had an instance identifier.
    const std::unordered_map<AUID, std::shared_ptr<MXFObject>>& objects() const { return objects_; }
    [[nodiscard]] std::shared_ptr<MXFObject> object(const AUID& instanceID) const;
    // Primer pack: local tag -> the label it stands for.
    const std::unordered_map<std::uint16_t, AUID>& localTags() const { return localTags_; }

    // The last Preface set met in the scan.
    std::shared_ptr<MXFPreface> preface;
    std::optional<AUID> headerOperationPattern;
    // Scan limit from the header partition pack, compared with absolute value offsets.
    std::optional<std::int64_t> headerPartitionSize;
    std::optional<std::uint16_t> mxfVersionMajor;
    std::optional<std::uint16_t> mxfVersionMinor;
    std::optional<std::uint32_t> kagSize;
    // First generic-container essence element: key in file order, value offset and length.
    std::optional<std::vector<std::uint8_t>> essenceElementKeyBytes;
    std::optional<std::int64_t> essenceByteOffset;
    std::optional<std::int64_t> essenceByteLength;

    // The content storage's packages in stored order.
    [[nodiscard]] std::vector<std::shared_ptr<MXFPackage>> packages() const;
    // "OPAtom", "OP1a" ... "OP3c", or nothing.
    [[nodiscard]] std::optional<std::string> operationalPatternName() const;

    // Scan steps; each throws MXFError.
    [[nodiscard]] std::unordered_map<std::uint16_t, AUID> readPrimerPack(std::int64_t valueOffset) const;
    void readPartitionPack(std::int64_t valueOffset, std::int64_t length);
    // Never throws; leaves the essence fields absent when nothing is found.
    void locateEssenceElement();

private:
    void scan();

    std::shared_ptr<const MappedFile> data_;
    std::string path_;
    std::unordered_map<AUID, std::shared_ptr<MXFObject>> objects_;
    std::unordered_map<std::uint16_t, AUID> localTags_;
    // What the sets' back-references lock; released with this object.
    std::shared_ptr<const MXFFile* const> link_;
};

} // namespace keelson
