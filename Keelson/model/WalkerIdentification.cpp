#include "Keelson/model/WalkerIdentification.h"

#include <utility>

#include <fmt/format.h>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/EssenceDescriptor.h"
#include "Keelson/model/Locator.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerSourcesDetail.h"

namespace keelson {

using namespace walkerdetail;

namespace {

DocumentDictionary auidTextOrNull(const std::optional<AUID>& auid) {
    return auid ? DocumentDictionary(auid->description()) : DocumentDictionary(nullptr);
}

DocumentDictionary dateOrNull(const std::optional<AAFTimePoint>& date) {
    const std::optional<std::string> text = formatISO8601UTC(date);
    return text ? DocumentDictionary(*text) : DocumentDictionary(nullptr);
}

AAFHeader* documentHeader(AAFDocument& document) {
    auto* root = aafCast<AAFRootObject>(document.object("/"));
    return root ? root->header() : nullptr;
}

DocumentDictionary versionDictionary(const std::optional<AAFValue>& value) {
    if (!value) {
        return nullptr;
    }
    std::optional<std::int64_t> major;
    std::optional<std::int64_t> minor;
    if (const auto* version = value->get<AAFValue::VersionType>()) {
        major = version->major;
        minor = version->minor;
    } else if (const auto* record = value->get<AAFValue::Record>(); record && record->fields.size() >= 2) {
        major = integerValue(record->fields[0].value);
        minor = integerValue(record->fields[1].value);
    }
    if (!major || !minor) {
        return nullptr;
    }
    DocumentDictionary out = DocumentDictionary::object();
    out["major"] = *major;
    out["minor"] = *minor;
    return out;
}

// FrameLayout: a label (even an empty one), else the stored number as text.
DocumentDictionary frameLayoutText(const std::optional<AAFValue>& value) {
    if (!value) {
        return nullptr;
    }
    if (const auto* e = value->get<AAFValue::EnumValue>()) {
        return e->label ? *e->label : fmt::format("{}", e->rawInt);
    }
    if (const auto* x = value->get<AAFValue::ExtEnum>()) {
        return x->label ? DocumentDictionary(*x->label) : DocumentDictionary(nullptr);
    }
    if (std::optional<std::int64_t> number = integerValue(*value)) {
        return fmt::format("{}", *number);
    }
    return nullptr;
}

} // namespace

DocumentDictionary identificationDictionary(Identification& identification) {
    DocumentDictionary out = DocumentDictionary::object();
    out["company_name"] = nonEmptyTextOrNull(identification.companyName());
    out["product_name"] = nonEmptyTextOrNull(identification.productName());
    out["product_version_string"] = nonEmptyTextOrNull(identification.productVersionString());
    out["platform"] = nonEmptyTextOrNull(identification.platform());
    out["date"] = dateOrNull(identification.date());
    out["product_id"] = auidTextOrNull(identification.productID());
    out["generation_auid"] = auidTextOrNull(identification.generationAUID());
    return out;
}

std::vector<EssenceDescriptor*> linkedDescriptorList(EssenceDescriptor& descriptor) {
    std::vector<EssenceDescriptor*> list{&descriptor};
    if (auto* multiple = exactCast<MultipleDescriptor>(&descriptor)) {
        for (EssenceDescriptor* member : multiple->fileDescriptors()) {
            list.push_back(member);
        }
    }
    return list;
}

std::string linkedDescriptorKind(const std::vector<EssenceDescriptor*>& descriptors) {
    for (EssenceDescriptor* d : descriptors) {
        if (d->isA(AAFClassKind::digitalImageDescriptor)) {
            return "video";
        }
    }
    for (EssenceDescriptor* d : descriptors) {
        const AAFClassKind kind = d->classKind();
        if (d->isA(AAFClassKind::soundDescriptor) || kind == AAFClassKind::waveDescriptor ||
            kind == AAFClassKind::aifcDescriptor) {
            return "audio";
        }
    }
    return "unknown";
}

std::string linkedContainerName(EssenceDescriptor& descriptor) {
    switch (descriptor.classKind()) {
    case AAFClassKind::multipleDescriptor: return "MultipleDescriptor";
    case AAFClassKind::waveDescriptor: return "WAVE";
    case AAFClassKind::aifcDescriptor: return "AIFC";
    case AAFClassKind::pcmDescriptor: return "PCM";
    case AAFClassKind::cdciDescriptor: return "CDCI";
    case AAFClassKind::rgbaDescriptor: return "RGBA";
    default: break;
    }
    if (descriptor.isA(AAFClassKind::soundDescriptor)) {
        return "Sound";
    }
    return std::string(descriptor.typeName());
}

std::optional<DocumentDictionary> linkedVideoDictionary(const std::vector<EssenceDescriptor*>& descriptors) {
    for (EssenceDescriptor* d : descriptors) {
        auto* image = aafCast<DigitalImageDescriptor>(d);
        if (image == nullptr) {
            continue;
        }
        DocumentDictionary out = DocumentDictionary::object();
        const std::optional<std::int64_t> width = image->storedWidth();
        const std::optional<std::int64_t> height = image->storedHeight();
        out["stored_width"] = width ? DocumentDictionary(*width) : DocumentDictionary(nullptr);
        out["stored_height"] = height ? DocumentDictionary(*height) : DocumentDictionary(nullptr);
        out["image_aspect_ratio"] = rationalOrNull(image->imageAspectRatio());
        out["frame_layout"] = frameLayoutText(image->propertyValue(0x320C));
        out["compression"] = auidTextOrNull(image->compression());
        out["frame_rate"] = rationalOrNull(image->sampleRate());
        return out;
    }
    return std::nullopt;
}

DocumentDictionary Walker::walkIdentifications() {
    DocumentDictionary list = DocumentDictionary::array();
    if (AAFHeader* header = documentHeader(document)) {
        for (Identification* identification : header->identificationList()) {
            list.push_back(identificationDictionary(*identification));
        }
    }
    return list;
}

std::optional<DocumentDictionary> Walker::walkHeader() {
    AAFHeader* header = documentHeader(document);
    if (header == nullptr) {
        return std::nullopt;
    }
    DocumentDictionary out = DocumentDictionary::object();
    out["last_modified"] = dateOrNull(header->lastModified());
    out["version"] = versionDictionary(header->propertyValue(0x3B05));
    const std::optional<std::int64_t> objectModel = header->objectModelVersion();
    out["object_model_version"] = objectModel ? DocumentDictionary(*objectModel) : DocumentDictionary(nullptr);
    out["operational_pattern"] = auidTextOrNull(header->operationalPattern());
    return out;
}

std::set<std::string> Walker::usedSourceMobHexes(const DocumentDictionary& essences) {
    std::set<std::string> hexes;
    if (!essences.is_array()) {
        return hexes;
    }
    for (const DocumentDictionary& essence : essences) {
        if (std::optional<std::string> hex = mobHexAt(essence, "source_mob_id")) {
            hexes.insert(*hex);
        }
    }
    return hexes;
}

DocumentDictionary Walker::walkLinkedSources(const std::set<std::string>& usedSourceMobHexes) {
    DocumentDictionary list = DocumentDictionary::array();
    for (SourceMob* source : document.sourceMobs()) {
        EssenceDescriptor* descriptor = source->essenceDescription();
        if (descriptor == nullptr || !descriptor->isA(AAFClassKind::fileDescriptor)) {
            continue; // tape, import and other physical sources are never linked
        }
        const std::vector<EssenceDescriptor*> descriptors = linkedDescriptorList(*descriptor);
        std::optional<std::string> path;
        for (EssenceDescriptor* d : descriptors) {
            for (Locator* locator : d->locators()) {
                std::optional<std::string> url = locator->urlString();
                if (url && !url->empty()) {
                    path = std::move(url);
                    break;
                }
            }
            if (path) {
                break;
            }
        }
        if (!path) {
            continue;
        }
        const std::optional<MobID> id = source->mobID();
        if (std::optional<std::string> hex = mobHex(id); hex && usedSourceMobHexes.contains(*hex)) {
            continue; // an essence record already covers it
        }

        DocumentDictionary rateHz = nullptr;
        DocumentDictionary bits = nullptr;
        DocumentDictionary channels = nullptr;
        for (EssenceDescriptor* d : descriptors) {
            auto* sound = aafCast<SoundDescriptor>(d);
            if (sound == nullptr) {
                continue;
            }
            if (auto q = sound->quantizationBits()) bits = std::int64_t{*q};
            if (auto c = sound->channels()) channels = std::int64_t{*c};
            if (std::optional<DocumentDictionary> rate = rationalDictionary(sound->sampleRate())) {
                const std::int64_t den = (*rate)["den"].get<std::int64_t>();
                if (den != 0) {
                    rateHz = (*rate)["num"].get<std::int64_t>() / den;
                }
            }
            break;
        }

        DocumentDictionary record = DocumentDictionary::object();
        record["source_mob_id"] = mobIDOrNull(id);
        record["name"] = nonEmptyTextOrNull(source->name());
        record["kind"] = linkedDescriptorKind(descriptors);
        record["path"] = *path;
        record["container"] = linkedContainerName(*descriptor);
        record["sample_rate_hz"] = std::move(rateHz);
        record["sample_size_bits"] = std::move(bits);
        record["channel_count"] = std::move(channels);
        record["video"] = orNull(linkedVideoDictionary(descriptors));
        list.push_back(std::move(record));
    }
    return list;
}

} // namespace keelson
