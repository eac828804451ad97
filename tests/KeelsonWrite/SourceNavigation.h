/*
 * Walks a compound file from its root down to the content storage by following property values
 * that hold child names, then reads the index of mobs and, where there is one, the index of
 * essence data. The constructor does this walk once and keeps the names, entries and indexes.
 * Later calls start from that state, either to open the slots of one mob or to fill a plan. The
 * walk leans on two private helpers, one that turns a property into a child name and one that
 * opens the child, and both throw when the item is absent.
 */
#pragma once

#include "KeelsonWrite/RawPropertyStream.h"
#include "KeelsonWrite/StrongRefSetIndex.h"
#include "KeelsonWrite/SubsetPlan.h"
#include "KeelsonWrite/SubsetSource.h"

#include "Keelson/storage/MobID.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace subsetsourcetest {

// Finds a real file's ContentStorage, Mobs and the slots of one mob straight from
// its storages, so that tests of the leaf readers need no planner.
class SourceNavigation {
public:
    // Keeps a reference to the source and no copy, so the source must outlive this object.
    explicit SourceNavigation(keelsonwrite::SubsetSource& source) : source_(source)
    {
        // The order is fixed: each storage must be open before its properties can name the next
        // one, from root to header to content.
        root_ = *source.cf.entry("/");
        headerName_ = referenceName(root_, 0x0002);
        header_ = child(root_, headerName_);
        contentName_ = referenceName(header_, 0x3B03);
        content_ = child(header_, contentName_);
        mobsBase_ = referenceName(content_, 0x1901);
        // A set's index is a stream beside its members, named after the set with " index" added.
        // Its entries pair a key with the local key that names the member storage.
        mobsIndex_ = keelsonwrite::StrongRefSetIndex::parseSet(
            keelsonwrite::readWholeStream(child(content_, mobsBase_ + " index"), source));
        const auto properties = keelsonwrite::readPropertiesStream(content_, source);
        // A file without essence data is accepted: both essence members then stay empty. The
        // properties exist at this point, because referenceName has just read 0x1901 from the same
        // storage or thrown.
        if (const auto essence = properties->property(0x1902)) {
            essenceBase_ = keelsonwrite::decodeUTF16String(essence->data);
            essenceIndex_ = keelsonwrite::StrongRefSetIndex::parseSet(
                keelsonwrite::readWholeStream(child(content_, *essenceBase_ + " index"), source));
        }
    }

    static std::string hexOf(const std::vector<std::uint8_t>& key)
    {
        // An ID with no canonical form becomes an empty string, so it does not match a real hex
        // ID.
        return keelson::canonicalMobIDHex(keelson::MobID(key).description()).value_or("");
    }

    // Slot ID -> MobSlot storage of the mob with that canonical hex ID.
    std::map<std::uint32_t, keelson::DirEntry> slotsOfMob(const std::string& mobHex)
    {
        // An unknown mob gives an empty map, not an exception. If two slots share an ID, emplace
        // keeps the first one met.
        std::map<std::uint32_t, keelson::DirEntry> slots;
        for (const auto& entry : mobsIndex_.entries) {
            if (hexOf(entry.keyBytes) != mobHex)
                continue;
            const auto mob = child(content_, keelsonwrite::memberStorageName(mobsBase_, entry.localKey));
            const std::string slotsBase = referenceName(mob, 0x4403);
            const auto vector = keelsonwrite::StrongRefSetIndex::parseVector(
                keelsonwrite::readWholeStream(child(mob, slotsBase + " index"), source_));
            // The local key only names the storage. The slot ID is a separate number that has to
            // be read from property 0x4801 inside it.
            for (std::uint32_t key : vector.localKeys) {
                const auto slot = child(mob, keelsonwrite::memberStorageName(slotsBase, key));
                const auto id = keelsonwrite::readPropertiesStream(slot, source_)->property(0x4801);
                // A slot whose ID is absent or not four bytes long is left out. The bytes are
                // little-endian, so 01 02 00 00 gives 0x0201, which is 513. The top byte is
                // widened to unsigned before its shift, since a value of 0x80 or more would reach
                // the sign bit of an int.
                if (id && id->data.size() == 4)
                    slots.emplace(static_cast<std::uint32_t>(id->data[0] | (id->data[1] << 8) | (id->data[2] << 16))
                                      | (static_cast<std::uint32_t>(id->data[3]) << 24),
                                  slot);
            }
        }
        return slots;
    }

    // A plan that keeps every mob and every EssenceData member.
    keelsonwrite::SubsetPlan keepEverythingPlan() const
    {
        keelsonwrite::SubsetPlan plan;
        plan.headerName = headerName_;
        plan.contentName = contentName_;
        plan.mobsBase = mobsBase_;
        plan.mobsIndex = mobsIndex_;
        // The kept sets hold local keys, not mob IDs, so they pair with the entries of the index
        // copied just above.
        for (const auto& entry : mobsIndex_.entries)
            plan.keptMobLocalKeys.insert(entry.localKey);
        plan.essenceBase = essenceBase_;
        plan.essenceIndex = essenceIndex_;
        if (essenceIndex_) {
            for (const auto& entry : essenceIndex_->entries)
                plan.keptEssenceLocalKeys.insert(entry.localKey);
        }
        return plan;
    }

private:
    keelson::DirEntry child(const keelson::DirEntry& parent, const std::string& name) const
    {
        const auto found = source_.cf.child(parent, name);
        if (!found)
            throw std::runtime_error("missing " + name);
        return *found;
    }
    std::string referenceName(const keelson::DirEntry& storage, std::uint16_t pid) const
    {
        // A missing stream and a missing property end in the same exception. The stream is read
        // again on each call.
        const auto properties = keelsonwrite::readPropertiesStream(storage, source_);
        const auto property = properties ? properties->property(pid) : std::nullopt;
        if (!property)
            throw std::runtime_error("missing reference property");
        return keelsonwrite::decodeUTF16String(property->data);
    }

    keelsonwrite::SubsetSource& source_;
    // These three entries are placeholders until the constructor body replaces them.
    keelson::DirEntry root_ = keelson::DirEntry::synthesisedEmpty(0);
    keelson::DirEntry header_ = keelson::DirEntry::synthesisedEmpty(0);
    keelson::DirEntry content_ = keelson::DirEntry::synthesisedEmpty(0);
    std::string headerName_, contentName_, mobsBase_;
    keelsonwrite::StrongRefSetIndex mobsIndex_;
    // Set together with essenceIndex_: either both hold a value or neither does.
    std::optional<std::string> essenceBase_;
    std::optional<keelsonwrite::StrongRefSetIndex> essenceIndex_;
};

} // namespace subsetsourcetest
