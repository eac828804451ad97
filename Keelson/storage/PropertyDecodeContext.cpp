/*
 * Finds property and index streams in the compound file and gets at their bytes, in place where
 * the file can offer a view and through a copy otherwise. Property streams are decoded into
 * records at once, while index streams are returned as bytes. A missing path and an entry that is
 * not a stream raise different errors.
 */
#include "Keelson/storage/PropertyDecodeContext.h"

#include "Keelson/storage/CFBError.h"
#include "Keelson/storage/IndexStream.h"
#include "Keelson/storage/PropertyStream.h"

namespace keelson {

const TypedefRegistry::Entry* PropertyDecodeContext::dataTypedef(std::uint16_t pid, const PropertyCatalog& catalog,
                                                                  const TypedefRegistry& registry) {
    // Null has two causes: the pid has no catalog row, or the registry does not know its typedef.
    const auto typedefAUID = catalog.lookup(pid);
    return typedefAUID ? registry.find(*typedefAUID) : nullptr;
}

std::vector<PropertyRecord> PropertyDecodeContext::readPropertyRecords(const std::string& streamPath) {
    const CompoundFile& file = compoundFile();
    const auto id = file.entryID(streamPath);
    if (!id) {
        throw CFBError::notFound(streamPath);
    }
    const DirEntry& entry = file.dirEntries()[*id];
    if (entry.objectType() != CFBObjectType::stream) {
        throw CFBError::notAStream(streamPath);
    }
    // Owns the copy that `bytes` may point into, so it has to live until the decode is done.
    std::vector<std::uint8_t> read;
    std::span<const std::uint8_t> bytes;
    if (const auto view = file.streamBytesInPlace(entry)) {
        bytes = *view;
    } else {
        read = CFBStream(file, entry).readAll();
        bytes = read;
    }

    std::string storagePath = "/";
    // "/a/properties" gives "/a"; for "/properties" the slash is at 0 and the path stays "/"
    // instead of becoming empty.
    if (const auto slash = streamPath.rfind('/'); slash != std::string::npos && slash > 0) {
        storagePath = streamPath.substr(0, slash);
    }
    return decodePropertyStream(bytes, propertyCatalog(), typedefRegistry(), this, storagePath).records;
}

std::span<const std::uint8_t> PropertyDecodeContext::indexStreamBytes(const OwnerPath& ownerPath,
                                                                      const std::string& collectionName,
                                                                      std::vector<std::uint8_t>& scratch) {
    const CompoundFile& file = compoundFile();
    const std::string path = IndexStream::indexStreamPath(ownerPath.str(), collectionName);
    const auto id = file.entryID(path);
    if (!id) {
        throw CFBError::notFound(path);
    }
    const DirEntry& entry = file.dirEntries()[*id];
    if (entry.objectType() != CFBObjectType::stream) {
        throw CFBError::notAStream(path);
    }
    // This view borrows from the file and leaves `scratch` untouched.
    if (const auto view = file.streamBytesInPlace(entry)) {
        return *view;
    }
    // Here the result points into `scratch`, so the caller must keep it unchanged while using the
    // span.
    scratch = CFBStream(file, entry).readAll();
    return scratch;
}

} // namespace keelson
