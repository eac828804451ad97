#pragma once

#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/SourceMetaDictionary.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/storage/DirEntry.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace keelsonwrite {

// DataOffset (bb3fabdd-fcc0-43a8-9759-c727771fcc4a) and InterchangeObject as stored.
inline constexpr StoredAUID dataOffsetAUID{0xdd, 0xab, 0x3f, 0xbb, 0xc0, 0xfc, 0xa8, 0x43,
                                           0x97, 0x59, 0xc7, 0x27, 0x77, 0x1f, 0xcc, 0x4a};
inline constexpr StoredAUID interchangeObjectAUID{0x01, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x00, 0x01,
                                                  0x06, 0x0e, 0x2b, 0x34, 0x02, 0x06, 0x01, 0x01};

// Which DataOffset definition, if any, applies to a descriptor class.
struct DataOffsetResolution {
    enum class Kind { proven, absent };
    Kind kind = Kind::absent;
    std::optional<MetaDictPropertyDef> definition; // set when proven

    static DataOffsetResolution proven(MetaDictPropertyDef def) { return {Kind::proven, std::move(def)}; }
    static DataOffsetResolution absent() { return {Kind::absent, std::nullopt}; }
    bool operator==(const DataOffsetResolution&) const = default;
};

// A proven DataOffset whose pid lies in the predefined range, which the writer will not
// reconcile.
class DataOffsetPolicyFailure : public std::exception {
public:
    static DataOffsetPolicyFailure unsupportedPID(MetaDictPropertyDef def) { return DataOffsetPolicyFailure(std::move(def)); }
    const MetaDictPropertyDef& definition() const noexcept { return definition_; }
    const char* what() const noexcept override { return "DataOffset pid below the extension range"; }

private:
    explicit DataOffsetPolicyFailure(MetaDictPropertyDef def) : definition_(std::move(def)) {}
    MetaDictPropertyDef definition_;
};

// A descriptor's property list as the embedded copy keeps it.
struct ReconciledDescriptor {
    std::vector<RawProperty> properties;
    std::vector<std::string> droppedCollectionNames; // dropped Locator vectors
    bool dataOffsetDropped = false;
    std::int64_t priorPropertyCount = 0;

    bool operator==(const ReconciledDescriptor&) const = default;
};

// The class's Name in the model, else its identifierHex.
std::string classLabel(const StoredAUID& id, const std::map<StoredAUID, std::string>& nameByClass);

// The class, its parents, ..., InterchangeObject (at most 64). Throws
// SourceStructureFailure.malformed for an undefined class, a missing parent, a cycle,
// a foreign root or too deep a chain.
std::vector<StoredAUID> descriptorClassChain(const StoredAUID& descriptorClass,
                                             const std::map<StoredAUID, StoredAUID>& parentByClass,
                                             const std::map<StoredAUID, std::string>& nameByClass);

std::vector<MetaDictPropertyDef> propertyDefsWithPID(std::uint16_t pid, const std::vector<MetaDictPropertyDef>& defs);

// Throws DataOffsetPolicyFailure or SourceStructureFailure.
DataOffsetResolution resolveDataOffset(const std::vector<MetaDictPropertyDef>& defs, const StoredAUID& descriptorClass,
                                       const std::map<StoredAUID, StoredAUID>& parentByClass,
                                       const std::map<StoredAUID, std::string>& nameByClass);

// Drops the Locator vector and the proven DataOffset from a descriptor's properties,
// refusing any other extension property. `cache` holds the MetaDictionary for one
// embedding plan, read on first use. Throws EmbedPlanFailure.notEmbeddable or
// SourceStructureFailure.
ReconciledDescriptor reconcileEmbeddedDescriptor(const std::vector<RawProperty>& properties,
                                                 const StoredAUID& descriptorClass, const std::string& mobIDHex,
                                                 const std::string& descriptorPath, std::optional<MetaDictModel>& cache,
                                                 SubsetSource& source, const keelson::DirEntry& root);

} // namespace keelsonwrite
