#pragma once

#include "Keelson/storage/CompoundFile.h"
#include "Keelson/storage/DiagnosticsSink.h"
#include "Keelson/storage/MetaDictionaryData.h"
#include "Keelson/storage/OwnerPath.h"
#include "Keelson/storage/PropertyCatalog.h"
#include "Keelson/storage/PropertyRecord.h"
#include "Keelson/storage/TypedefRegistry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace keelson {

// What the property decoders need of the document that owns the file: its
// container, decoding tables, diagnostics, walk flag and object cache. The AAF
// document implements it; the decoders only borrow it for one call. Used by
// the one task that owns the document; nothing here is locked.
class PropertyDecodeContext {
public:
    // An object the document has already made for a storage path.
    struct CachedObject {
        // The class name, e.g. "CompositionMob".
        std::string className;
        // The object's failure-owner kind under the current walk flag.
        PropertyFailureOwnerKind failureOwnerKind = PropertyFailureOwnerKind::other;
        // Exactly the CompositionMob class (not a subclass).
        bool isCompositionMob = false;
        // Component or any of its subclasses.
        bool isComponent = false;
    };

    virtual ~PropertyDecodeContext() = default;

    virtual const CompoundFile& compoundFile() const = 0;
    virtual const PropertyCatalog& propertyCatalog() const = 0;
    // Only the meta-dictionary load extends the catalog.
    virtual PropertyCatalog& mutablePropertyCatalog() = 0;
    virtual const TypedefRegistry& typedefRegistry() const = 0;
    // Null when the file was opened without a sink.
    virtual DiagnosticsSink* diagnostics() = 0;
    virtual bool sequenceWalkActive() const = 0;

    // The object cached under a storage path; never creates one.
    virtual std::optional<CachedObject> cachedObject(const std::string& storagePath) const = 0;
    // Marks the CompositionMob cached at that path as having an unreadable
    // Slots index (handed to the required-object summary after the walk).
    virtual void setSlotsIndexUnreadable(const std::string& storagePath) = 0;
    virtual void setMetaDictionary(MetaDictionaryData metaDictionary) = 0;

    // The records of the stream at a full stream path, decoded with the
    // current catalog and registry; the owning storage path is the text before
    // the last "/" ("/" for a top-level stream). Throws CFBError notFound /
    // notAStream, or the AAFPropertyError of the stream decode.
    [[nodiscard]] std::vector<PropertyRecord> readPropertyRecords(const std::string& streamPath);

    // The bytes of the index stream of collection `collectionName` in the
    // storage at `ownerPath`: a view of the file when they lie in place, else
    // read into `scratch`. Throws CFBError notFound / notAStream with the
    // index stream's path. The view lives as long as the file.
    // The decoder of values stored as data under `pid`: the catalog's typedef
    // for it, looked up in the registry; null when either lacks it.
    [[nodiscard]] virtual const TypedefRegistry::Entry* dataTypedef(std::uint16_t pid, const PropertyCatalog& catalog,
                                                                    const TypedefRegistry& registry);

    [[nodiscard]] virtual std::span<const std::uint8_t> indexStreamBytes(const OwnerPath& ownerPath,
                                                           const std::string& collectionName,
                                                           std::vector<std::uint8_t>& scratch);
};

} // namespace keelson
