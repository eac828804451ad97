/*
 * Typed accessors that lead from the root object through the header to the dictionary and content
 * storage, each passing a fixed pid to a shared lookup helper; only the two content storage lists
 * are kept between calls.
 */
#include "Keelson/model/AAFHeader.h"

#include "Keelson/model/Mob.h"

namespace keelson {

AAFHeader* AAFRootObject::header() { return aafCast<AAFHeader>(strongReference(0x0002)); }

AAFDictionary* AAFHeader::dictionary() { return aafCast<AAFDictionary>(strongReference(0x3B04)); }

ContentStorage* AAFHeader::content() { return aafCast<ContentStorage>(strongReference(0x3B03)); }

// Returns a new vector on each call, unlike the content storage lists, so hold the result rather
// than calling again inside a loop.
std::vector<Identification*> AAFHeader::identificationList() { return objects<Identification>(0x3B06); }

std::optional<AAFTimePoint> AAFHeader::lastModified() { return dateProperty(0x3B02); }

std::optional<std::int64_t> AAFHeader::objectModelVersion() { return optionalIntegerProperty(0x3B07); }

std::optional<AUID> AAFHeader::operationalPattern() { return auidProperty(0x3B09); }

const std::vector<Mob*>& ContentStorage::mobs() {
    // Tests whether the optional is set, not whether the list is empty, so a file without mobs is
    // not searched again.
    if (!mobs_) {
        mobs_ = objects<Mob>(0x1901, ListForm::set);
    }
    return *mobs_;
}

const std::vector<EssenceData*>& ContentStorage::essenceData() {
    if (!essenceData_) {
        essenceData_ = objects<EssenceData>(0x1902, ListForm::set);
    }
    // The list is assigned once, so this reference stays valid while the storage object lives.
    return *essenceData_;
}

std::optional<std::string> Identification::companyName() { return stringProperty(0x3C01); }
std::optional<std::string> Identification::productName() { return stringProperty(0x3C02); }
std::optional<std::string> Identification::productVersionString() { return stringProperty(0x3C04); }
std::optional<AUID> Identification::productID() { return auidProperty(0x3C05); }
std::optional<AAFTimePoint> Identification::date() { return dateProperty(0x3C06); }
std::optional<std::string> Identification::platform() { return stringProperty(0x3C08); }
std::optional<AUID> Identification::generationAUID() { return auidProperty(0x3C09); }

} // namespace keelson
