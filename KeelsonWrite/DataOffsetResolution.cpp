/*
 * Filters a descriptor's properties, dropping the Locator collection and the DataOffset and
 * refusing what it cannot account for. A property ID alone does not prove that a property is the
 * DataOffset, so the MetaDictionary's definitions are consulted: resolveDataOffset picks
 * definitions by identifier, keeps those owned by a class in the descriptor's ancestry and checks
 * that the ID is unique. reconcileEmbeddedDescriptor then applies that verdict to the properties
 * in order. Contradictions end in an exception, so no partly filtered list is returned.
 */
#include "KeelsonWrite/DataOffsetResolution.h"

#include "KeelsonWrite/EmbedPlanFailure.h"
#include "KeelsonWrite/SourceStructureFailure.h"
#include "KeelsonWrite/StoredForms.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace keelsonwrite {

namespace {

constexpr std::uint16_t pidLocator = 0x2F01;
constexpr std::uint16_t firstExtensionPID = 0x8000;
// Counts the descriptor's own class and the root: a chain of 64 is accepted, a longer one is not.
constexpr std::size_t maxChainDepth = 64;

// Does not return, so code after a call may use what the failed check was guarding, such as
// first->second in descriptorClassChain.
[[noreturn]] void refuse(std::string text)
{
    throw SourceStructureFailure::malformed(std::move(text));
}

} // namespace

std::string classLabel(const StoredAUID& id, const std::map<StoredAUID, std::string>& nameByClass)
{
    const auto found = nameByClass.find(id);
    return found != nameByClass.end() ? found->second : identifierHex(id);
}

// Returns the classes from the descriptor's own up to and including InterchangeObject. With D
// under F under InterchangeObject, the result is D, F, InterchangeObject. `chain` keeps the order,
// `seen` makes the cycle test a lookup.
std::vector<StoredAUID> descriptorClassChain(const StoredAUID& descriptorClass,
                                             const std::map<StoredAUID, StoredAUID>& parentByClass,
                                             const std::map<StoredAUID, std::string>& nameByClass)
{
    const auto label = [&](const StoredAUID& id) { return classLabel(id, nameByClass); };
    const auto first = parentByClass.find(descriptorClass);
    if (first == parentByClass.end())
        refuse("class " + label(descriptorClass)
               + " is not defined in the MetaDictionary (no member ClassDefinition); its ancestry cannot be established");

    std::vector<StoredAUID> chain{descriptorClass};
    std::set<StoredAUID> seen{descriptorClass};
    StoredAUID current = descriptorClass;
    StoredAUID parent = first->second;
    for (;;) {
        // A root is its own parent. This test comes before the next two, otherwise a root would be
        // taken for a cycle and a complete chain of 64 for one too deep.
        if (parent == current) {
            if (current == interchangeObjectAUID)
                return chain;
            refuse("class chain of " + label(descriptorClass) + " ends at self-parented " + label(current) + " ("
                   + identifierHex(current) + "), which is not InterchangeObject (" + identifierHex(interchangeObjectAUID)
                   + "); only the InterchangeObject root may terminate a descriptor class chain (MS-01 \u00a76.1, "
                     "\u00a727.2)");
        }
        if (chain.size() == maxChainDepth)
            refuse(fmt::format("class chain of {} exceeds depth {} without reaching a root", label(descriptorClass),
                               maxChainDepth));
        // Catches loops of two or more classes: with A under B and B under A, the walk from A
        // stops when A comes up again.
        if (seen.contains(parent))
            refuse("class chain of " + label(descriptorClass) + " contains a non-root cycle at " + label(parent));
        const auto next = parentByClass.find(parent);
        if (next == parentByClass.end())
            refuse("ParentClass of " + label(current) + " refers to " + label(parent)
                   + ", which is not defined in the MetaDictionary (missing parent)");
        chain.push_back(parent);
        seen.insert(parent);
        current = parent;
        parent = next->second;
    }
}

std::vector<MetaDictPropertyDef> propertyDefsWithPID(std::uint16_t pid, const std::vector<MetaDictPropertyDef>& defs)
{
    std::vector<MetaDictPropertyDef> out;
    std::copy_if(defs.begin(), defs.end(), std::back_inserter(out), [pid](const auto& d) { return d.pid == pid; });
    return out;
}

// An absent result means that no DataOffset definition applies to this class, not that the file
// defines none; reconcileEmbeddedDescriptor looks for the others itself.
DataOffsetResolution resolveDataOffset(const std::vector<MetaDictPropertyDef>& defs, const StoredAUID& descriptorClass,
                                       const std::map<StoredAUID, StoredAUID>& parentByClass,
                                       const std::map<StoredAUID, std::string>& nameByClass)
{
    const auto label = [&](const StoredAUID& id) { return classLabel(id, nameByClass); };
    std::vector<MetaDictPropertyDef> candidates;
    std::copy_if(defs.begin(), defs.end(), std::back_inserter(candidates),
                 [](const auto& d) { return d.identificationLE == dataOffsetAUID; });
    // Leaves before the class chain is walked, so a file with no DataOffset definition is not
    // refused here for a broken ancestry.
    if (candidates.empty())
        return DataOffsetResolution::absent();

    const auto chain = descriptorClassChain(descriptorClass, parentByClass, nameByClass);
    std::vector<MetaDictPropertyDef> applicable;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(applicable), [&](const auto& d) {
        return std::find(chain.begin(), chain.end(), d.ownerClassLE) != chain.end();
    });
    if (applicable.empty())
        return DataOffsetResolution::absent();
    if (applicable.size() > 1) {
        std::vector<std::string> listed;
        for (const auto& d : applicable)
            listed.push_back(fmt::format("{} (class {}, pid 0x{:x})", d.path, label(d.ownerClassLE), d.pid));
        refuse(fmt::format("DataOffset is defined {} times in the class chain of {}: {}", applicable.size(),
                           label(descriptorClass), fmt::join(listed, ", ")));
    }
    const MetaDictPropertyDef& proven = applicable.front();
    // Searches all definitions, not just those of the class chain, because the ID must be unique
    // in the whole file. The proven definition is in the list too and is recognised by its path.
    for (const auto& other : propertyDefsWithPID(proven.pid, defs)) {
        if (other.path == proven.path)
            continue;
        refuse(fmt::format("DataOffset definition {} (class {}) pid 0x{:x} collides with {} (class {}, property '{}'); "
                           "MS-02 \u00a71.2.1.3.4: property ids are locally unique within the file",
                           proven.path, label(proven.ownerClassLE), proven.pid, other.path, label(other.ownerClassLE),
                           other.name));
    }
    // 0x7FFF is refused, 0x8000 passes. The separate exception type lets
    // reconcileEmbeddedDescriptor turn this case into a refusal that names the mob.
    if (proven.pid < firstExtensionPID)
        throw DataOffsetPolicyFailure::unsupportedPID(proven);
    return DataOffsetResolution::proven(proven);
}

// An input property is copied in its original order, dropped, or a reason to throw. Ten
// properties, among them one Locator vector and one proven DataOffset, yield priorPropertyCount 10
// and eight copies. `cache` is filled on the first call and reused, so it must stay with the same
// source and root.
ReconciledDescriptor reconcileEmbeddedDescriptor(const std::vector<RawProperty>& properties,
                                                 const StoredAUID& descriptorClass, const std::string& mobIDHex,
                                                 const std::string& descriptorPath, std::optional<MetaDictModel>& cache,
                                                 SubsetSource& source, const keelson::DirEntry& root)
{
    if (!cache)
        cache = readMetaDictionary(source, root);
    const MetaDictModel& model = *cache;
    const auto label = [&](const StoredAUID& id) { return classLabel(id, model.nameByClass); };

    DataOffsetResolution resolution;
    try {
        resolution = resolveDataOffset(model.propertyDefs, descriptorClass, model.parentByClass, model.nameByClass);
    } catch (const DataOffsetPolicyFailure& e) {
        const auto& def = e.definition();
        throw EmbedPlanFailure::notEmbeddable(mobIDHex,
            fmt::format("DataOffset definition {} assigns pid 0x{:x} below the extension range (0x8000); "
                        "reconciling a predefined-range DataOffset is unsupported, so the export refuses "
                        "rather than publish or delete on unproven authority",
                def.path, def.pid),
            EmbedPlanFailure::Refusal::dataOffsetUnsupported);
    }

    // Holds the IDs of DataOffset definitions for any class, also those outside the descriptor's
    // ancestry.
    std::set<std::uint16_t> dataOffsetPIDs;
    for (const auto& d : model.propertyDefs) {
        if (d.identificationLE == dataOffsetAUID)
            dataOffsetPIDs.insert(d.pid);
    }

    ReconciledDescriptor result;
    result.priorPropertyCount = static_cast<std::int64_t>(properties.size());
    for (const RawProperty& property : properties) {
        const std::uint16_t pid = property.pid;
        // A Locator in another stored form is not dropped here but goes on to the checks below.
        if (pid == pidLocator && property.format == formStrongRefVector) {
            result.droppedCollectionNames.push_back(decodeUTF16String(property.data));
            continue;
        }
        // Must come before the next test: the proven ID is also in dataOffsetPIDs and would be
        // refused there.
        if (resolution.kind == DataOffsetResolution::Kind::proven && pid == resolution.definition->pid) {
            result.dataOffsetDropped = true;
            continue;
        }
        if (dataOffsetPIDs.contains(pid)) {
            // Finds an entry each time, since dataOffsetPIDs was filled from the same definitions.
            const auto claimant = std::find_if(model.propertyDefs.begin(), model.propertyDefs.end(), [pid](const auto& d) {
                return d.identificationLE == dataOffsetAUID && d.pid == pid;
            });
            refuse(fmt::format("DataOffset definition {} (class {}) claims pid 0x{:x} carried by {} but does not apply to "
                               "descriptor class {}",
                               claimant->path, label(claimant->ownerClassLE), pid, descriptorPath, label(descriptorClass)));
        }
        if (pid >= firstExtensionPID) {
            // No extension property gets past this block; the number of definitions only selects
            // the failure. One gives notEmbeddable with the property's name, none or several give
            // a malformed-source failure.
            const auto defined = propertyDefsWithPID(pid, model.propertyDefs);
            if (defined.size() == 1) {
                const auto& e = defined.front();
                throw EmbedPlanFailure::notEmbeddable(mobIDHex,
                    fmt::format("descriptor carries extension property '{}' {} (pid 0x{:x}) that the writer "
                                "cannot reconcile for embedded essence",
                        e.name, identifierHex(e.identificationLE), pid),
                    EmbedPlanFailure::Refusal::extensionProperty, e.name);
            }
            if (defined.empty())
                refuse(fmt::format("descriptor {} carries extension pid 0x{:x} with no PropertyDefinition in the "
                                   "MetaDictionary",
                                   descriptorPath, pid));
            std::vector<std::string> listed;
            for (const auto& d : defined)
                listed.push_back(d.path + " (class " + label(d.ownerClassLE) + ")");
            refuse(fmt::format("extension pid 0x{:x} on {} has {} PropertyDefinitions: {}", pid, descriptorPath,
                               defined.size(), fmt::join(listed, ", ")));
        }
        result.properties.push_back(property);
    }
    return result;
}

} // namespace keelsonwrite
