#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Keelson/model/AAFObject.h"
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/AUID.h"

namespace keelson {

class AAFHeader;
class ContentStorage;
class AAFDictionary;
class Identification;
class Mob;
class EssenceData;

// The root storage "/"; the document's mob and weak-reference lookups need
// exactly this class there.
class AAFRootObject : public AAFObject {
    KEELSON_AAF_CLASS(AAFRootObject, AAFObject, rootObject)

    AAFHeader* header();                              // 0x0002
};

class AAFHeader : public AAFObject {
    KEELSON_AAF_CLASS(AAFHeader, AAFObject, header)

    AAFDictionary* dictionary();                      // 0x3B04
    ContentStorage* content();                        // 0x3B03
    std::vector<Identification*> identificationList(); // 0x3B06
    std::optional<AAFTimePoint> lastModified();       // 0x3B02
    std::optional<std::int64_t> objectModelVersion(); // 0x3B07
    std::optional<AUID> operationalPattern();         // 0x3B09
};

class ContentStorage : public AAFObject {
    KEELSON_AAF_CLASS(ContentStorage, AAFObject, contentStorage)

    // Built at the first call from a strong-reference set only, then kept
    // (also when empty) for the life of the document.
    const std::vector<Mob*>& mobs();                  // 0x1901
    const std::vector<EssenceData*>& essenceData();   // 0x1902

private:
    std::optional<std::vector<Mob*>> mobs_;
    std::optional<std::vector<EssenceData*>> essenceData_;
};

class Identification : public AAFObject {
    KEELSON_AAF_CLASS(Identification, AAFObject, identification)

    std::optional<std::string> companyName();         // 0x3C01
    std::optional<std::string> productName();         // 0x3C02
    std::optional<std::string> productVersionString(); // 0x3C04
    std::optional<AUID> productID();                  // 0x3C05
    std::optional<AAFTimePoint> date();               // 0x3C06
    std::optional<std::string> platform();            // 0x3C08
    std::optional<AUID> generationAUID();             // 0x3C09
};

class AAFDictionary : public AAFObject {
    KEELSON_AAF_CLASS(AAFDictionary, AAFObject, dictionary)
};

// Embedded essence; 0x2701 holds its MobID and 0x2702 the data stream's name.
class EssenceData : public AAFObject {
    KEELSON_AAF_CLASS(EssenceData, AAFObject, essenceData)
};

} // namespace keelson
