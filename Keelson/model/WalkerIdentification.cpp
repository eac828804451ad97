/*
 * Builds the records that surround the composition: what wrote the file, a header summary, and the
 * external media that source mobs point to. walkIdentifications and walkHeader start from the
 * document's root header. walkLinkedSources goes through the source mobs instead, and needs the
 * set from usedSourceMobHexes, so the essence records must exist before it runs. For each source
 * it flattens the descriptor into one list, from which kind, path, sound values and video values
 * are all taken.
 */
#include "Keelson/model/WalkerIdentification.h"

#include <utility>

#include <fmt/format.h>

#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/EssenceDescriptor.h"
#include "Keelson/model/Locator.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/PlayableSoundFormat.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerSourcesDetail.h"

namespace keelson {

using namespace walkerdetail;

namespace {

DictValue auidTextOrNull(const std::optional<AUID>& auid) {
    return auid ? DictValue(auid->description()) : DictValue(nullptr);
}

DictValue dateOrNull(const std::optional<AAFTimePoint>& date) {
    const std::optional<std::string> text = formatISO8601UTC(date);
    return text ? DictValue(*text) : DictValue(nullptr);
}

// Null when the root object isn't of the expected class or has no header; the two callers turn
// that into an empty list and into no record.
AAFHeader* documentHeader(AAFDocument& document) {
    auto* root = aafCast<AAFRootObject>(document.object("/"));
    return root ? root->header() : nullptr;
}

// Reads a version stored in its own value form or as a record, whose first two fields are taken by
// position without looking at their names. Half a version, such as a major without a minor, gives
// null.
DictValue versionDictionary(const std::optional<AAFValue>& value) {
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
    DictValue out = DictValue::map();
    out["major"_key] = *major;
    out["minor"_key] = *minor;
    return out;
}

// FrameLayout: a label (even an empty one), else the stored number as text.
DictValue frameLayoutText(const std::optional<AAFValue>& value) {
    if (!value) {
        return nullptr;
    }
    if (const auto* e = value->get<AAFValue::EnumValue>()) {
        // An unlabelled EnumValue of 3 gives the text "3", the same as a plain stored 3, while an
        // unlabelled ExtEnum gives null.
        return e->label ? *e->label : fmt::format("{}", e->rawInt);
    }
    if (const auto* x = value->get<AAFValue::ExtEnum>()) {
        return x->label ? DictValue(*x->label) : DictValue(nullptr);
    }
    if (std::optional<std::int64_t> number = integerValue(*value)) {
        return fmt::format("{}", *number);
    }
    return nullptr;
}

} // namespace

// Each key is written even when its value is missing, so a reader can rely on the shape.
DictValue identificationDictionary(Identification& identification) {
    DictValue out = DictValue::map();
    out["company_name"_key] = nonEmptyTextOrNull(identification.companyName());
    out["product_name"_key] = nonEmptyTextOrNull(identification.productName());
    out["product_version_string"_key] = nonEmptyTextOrNull(identification.productVersionString());
    out["platform"_key] = nonEmptyTextOrNull(identification.platform());
    out["date"_key] = dateOrNull(identification.date());
    out["product_id"_key] = auidTextOrNull(identification.productID());
    out["generation_auid"_key] = auidTextOrNull(identification.generationAUID());
    return out;
}

// Never empty, as the descriptor itself comes first. Members are added one level deep: a
// MultipleDescriptor among them is listed but not opened.
std::vector<EssenceDescriptor*> linkedDescriptorList(EssenceDescriptor& descriptor) {
    std::vector<EssenceDescriptor*> list{&descriptor};
    if (auto* multiple = exactCast<MultipleDescriptor>(&descriptor)) {
        for (EssenceDescriptor* member : multiple->fileDescriptors()) {
            list.push_back(member);
        }
    }
    return list;
}

// Two passes, so that a picture anywhere outranks sound: sound then picture gives "video", where a
// single pass would stop at the sound.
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

// The exact classes go first because a PCM descriptor is itself a sound descriptor in AAF and
// would otherwise come out as "Sound". A class that fits neither test gets its type name.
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

// Only the first picture descriptor is used; its missing values stay null and aren't filled from a
// later one.
std::optional<DictValue> linkedVideoDictionary(const std::vector<EssenceDescriptor*>& descriptors) {
    for (EssenceDescriptor* d : descriptors) {
        auto* image = aafCast<DigitalImageDescriptor>(d);
        if (image == nullptr) {
            continue;
        }
        DictValue out = DictValue::map();
        const std::optional<std::int64_t> width = image->storedWidth();
        const std::optional<std::int64_t> height = image->storedHeight();
        out["stored_width"_key] = width ? DictValue(*width) : DictValue(nullptr);
        out["stored_height"_key] = height ? DictValue(*height) : DictValue(nullptr);
        out["image_aspect_ratio"_key] = rationalOrNull(image->imageAspectRatio());
        out["frame_layout"_key] = frameLayoutText(image->propertyValue(0x320C));
        out["compression"_key] = auidTextOrNull(image->compression());
        // For pictures the sample rate counts frames.
        out["frame_rate"_key] = rationalOrNull(image->sampleRate());
        return out;
    }
    return std::nullopt;
}

// Without a header the result is an empty list, whereas walkHeader gives none.
DictValue Walker::walkIdentifications() {
    DictValue list = DictValue::list();
    if (AAFHeader* header = documentHeader(document)) {
        for (Identification* identification : header->identificationList()) {
            list.append(identificationDictionary(*identification));
        }
    }
    return list;
}

std::optional<DictValue> Walker::walkHeader() {
    AAFHeader* header = documentHeader(document);
    if (header == nullptr) {
        return std::nullopt;
    }
    DictValue out = DictValue::map();
    out["last_modified"_key] = dateOrNull(header->lastModified());
    out["version"_key] = versionDictionary(header->propertyValue(0x3B05));
    const std::optional<std::int64_t> objectModel = header->objectModelVersion();
    out["object_model_version"_key] = objectModel ? DictValue(*objectModel) : DictValue(nullptr);
    out["operational_pattern"_key] = auidTextOrNull(header->operationalPattern());
    return out;
}

// Anything but a list gives an empty set, and walkLinkedSources then leaves out no source on that
// account. Mobs shared by several essences collapse into one entry.
std::set<std::string> Walker::usedSourceMobHexes(const DictValue& essences) {
    std::set<std::string> hexes;
    if (!essences.isList()) {
        return hexes;
    }
    for (const DictValue& essence : essences) {
        if (std::optional<std::string> hex = mobHexAt(essence, "source_mob_id"_key)) {
            hexes.insert(*hex);
        }
    }
    return hexes;
}

// A source is listed when it has a file descriptor, a non-empty locator URL and no essence record
// that covers it. Failing one of these skips it; the rest keep the order of sourceMobs.
DictValue Walker::walkLinkedSources(const std::set<std::string>& usedSourceMobHexes) {
    DictValue list = DictValue::list();
    for (SourceMob* source : document.sourceMobs()) {
        EssenceDescriptor* descriptor = source->essenceDescription();
        if (descriptor == nullptr || !descriptor->isA(AAFClassKind::fileDescriptor)) {
            continue; // tape, import and other physical sources are never linked
        }
        const std::vector<EssenceDescriptor*> descriptors = linkedDescriptorList(*descriptor);
        std::optional<std::string> path;
        // The first non-empty URL wins, trying the source's own descriptor before its members. The
        // inner break leaves only the locator loop, so the test after it is needed to stop the
        // outer one.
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
        // A source for which mobHex gives none can't be matched and stays in. The text must be
        // spelled as mobHexAt spells it, or covered sources would be listed again.
        if (std::optional<std::string> hex = mobHex(id); hex && usedSourceMobHexes.contains(*hex)) {
            continue; // an essence record already covers it
        }

        DictValue rateHz = nullptr;
        DictValue bits = nullptr;
        DictValue channels = nullptr;
        // Takes the first sound descriptor alone and stops there even when some of its values are
        // missing; those stay null. Without a sound descriptor all three do.
        for (EssenceDescriptor* d : descriptors) {
            auto* sound = aafCast<SoundDescriptor>(d);
            if (sound == nullptr) {
                continue;
            }
            if (auto q = sound->quantizationBits()) bits = std::int64_t{*q};
            if (auto c = sound->channels()) channels = std::int64_t{*c};
            if (std::optional<DictValue> rate = rationalDictionary(sound->sampleRate())) {
                if (auto hz = nearestWholeHertz((*rate)["num"_key].asInt(), (*rate)["den"_key].asInt())) {
                    rateHz = *hz;
                }
            }
            break;
        }

        DictValue record = DictValue::map();
        record["source_mob_id"_key] = mobIDRecordOrNull(id);
        record["name"_key] = nonEmptyTextOrNull(source->name());
        record["kind"_key] = linkedDescriptorKind(descriptors);
        record["path"_key] = *path;
        // Named after the source's own descriptor, unlike kind, which looks at the whole list: a
        // MultipleDescriptor with a picture member gives kind "video" and container
        // "MultipleDescriptor".
        record["container"_key] = linkedContainerName(*descriptor);
        record["sample_rate_hz"_key] = std::move(rateHz);
        record["sample_size_bits"_key] = std::move(bits);
        record["channel_count"_key] = std::move(channels);
        record["video"_key] = orNull(linkedVideoDictionary(descriptors));
        list.append(std::move(record));
    }
    return list;
}

} // namespace keelson
