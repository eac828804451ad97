#include "Keelson/parse/DocumentDictionaryAssembly.h"

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/AAFHeader.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerTracks.h"
#include "Keelson/storage/AAFValue.h"
#include "Keelson/storage/MobID.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <set>
#include <utility>

namespace keelson {

namespace {

constexpr std::uint16_t pidEssenceDataMobID = 0x2701;
constexpr std::uint16_t pidEssenceDataStream = 0x2702;

// The file's size, or -1 when the file system will not tell.
std::int64_t fileSizeBytes(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

std::optional<std::string> essenceDataHex(EssenceData& essenceData) {
    const auto& properties = essenceData.properties();
    const auto found = properties.find(pidEssenceDataMobID);
    if (found == properties.end()) return std::nullopt;
    const auto* mobID = found->second.get<AAFValue::MobId>();
    if (mobID == nullptr) return std::nullopt;
    return canonicalMobIDHex(mobID->value.description());
}

} // namespace

double roundedDurationMilliseconds(double elapsedSeconds) {
    return std::round(elapsedSeconds * 1'000'000.0) / 1000.0;
}

std::string joinStoragePath(std::string_view storagePath, std::string_view name) {
    std::string path;
    if (storagePath.empty() || storagePath == "/") {
        path.reserve(name.size() + 1);
        path += '/';
    } else {
        path.reserve(storagePath.size() + name.size() + 1);
        path += storagePath;
        path += '/';
    }
    path += name;
    return path;
}

DocumentDictionary buildDocumentDictionary(AAFDocument& document) {
    const std::int64_t sizeBytes = fileSizeBytes(document.url());

    DocumentDictionary dictionary = DocumentDictionary::object();
    dictionary["schema_version"] = 1;
    dictionary["parser"] = "keelson_native";
    dictionary["parser_version"] = "0.3";
    dictionary["source_file"] = document.url().string();
    dictionary["source_size_bytes"] = sizeBytes;
    dictionary["parse_status"] = "ok";
    dictionary["parse_error_message"] = nullptr;
    dictionary["parse_duration_ms"] = 0.0;
    dictionary["composition"] = nullptr;
    dictionary["tracks"] = DocumentDictionary::array();
    dictionary["essences"] = DocumentDictionary::array();
    dictionary["markers"] = DocumentDictionary::array();
    dictionary["_walker_errors"] = DocumentDictionary::array();

    const auto start = std::chrono::steady_clock::now();
    Walker walker(document);

    dictionary["identifications"] = walker.walkIdentifications();
    if (auto header = walker.walkHeader()) {
        dictionary["header"] = std::move(*header);
    } else {
        dictionary["header"] = nullptr;
    }

    CompositionMob* chosen = chooseComposition(topLevelCompositionCandidates(document), &walker);
    dictionary["compositions"] = walker.walkCompositionInfos(chosen);

    if (chosen != nullptr) {
        document.setSelectedComposition(chosen);
        document.setSequenceWalkActive(true);
        DocumentDictionary tracks = walker.walkAudioTracks(*chosen);
        document.setSequenceWalkActive(false);

        walker.walkEssences(Walker::usedMasterMobHexes(tracks));
        walker.linkSourceReferences(tracks);
        walker.postProcessProToolsClips(tracks);
        // "essences" keeps its place in the map; the walker's list moves in
        // once the steps that read it are done.
        dictionary["linked_sources"] = walker.walkLinkedSources(Walker::usedSourceMobHexes(walker.essences));

        document.setSequenceWalkActive(true);
        DocumentDictionary composition = walker.walkComposition(*chosen);
        walker.addDominantSampleRate(composition);
        dictionary["composition"] = std::move(composition);
        dictionary["tracks"] = std::move(tracks);
        dictionary["video_tracks"] = walker.walkVideoTracks(*chosen);
        dictionary["markers"] = walker.walkMarkers(*chosen);
        document.setSequenceWalkActive(false);
        dictionary["essences"] = std::move(walker.essences);
    } else {
        walker.walkEssences(std::nullopt);
        dictionary["essences"] = std::move(walker.essences);
        dictionary["parse_status"] = "error";
        dictionary["parse_error_message"] = "no CompositionMob found";
        walker.recordNoComposition(dictionary);
    }

    dictionary["_walker_errors"] = std::move(walker.errors);
    walker.attachDiagnostics(chosen, dictionary);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    dictionary["parse_duration_ms"] = roundedDurationMilliseconds(elapsed.count());
    return dictionary;
}

EssenceDataIndex buildEssenceDataIndex(const DocumentDictionary& dictionary, AAFDocument& document) {
    std::unordered_map<std::string, EssenceData*> byHex;
    if (auto* root = exactCast<AAFRootObject>(document.object("/"))) {
        if (AAFHeader* header = root->header()) {
            if (ContentStorage* content = header->content()) {
                for (EssenceData* essenceData : content->essenceData()) {
                    if (essenceData == nullptr) continue;
                    // A later object with the same MobID replaces an earlier one.
                    if (auto hex = essenceDataHex(*essenceData)) byHex[std::move(*hex)] = essenceData;
                }
            }
        }
    }

    EssenceDataIndex index;
    if (!dictionary.is_object()) return index;
    const auto essences = dictionary.find("essences");
    if (essences == dictionary.end() || !essences->is_array()) return index;
    for (const auto& essence : *essences) {
        if (!essence.is_object()) continue;
        const auto indexValue = essence.find("index");
        const auto embedded = essence.find("is_embedded");
        const auto mobID = essence.find("source_mob_id");
        if (indexValue == essence.end() || !indexValue->is_number_integer()) continue;
        if (embedded == essence.end() || !embedded->is_boolean() || !embedded->get<bool>()) continue;
        if (mobID == essence.end() || !mobID->is_object()) continue;
        const auto hex = mobID->find("hex");
        if (hex == mobID->end() || !hex->is_string()) continue;
        // An unsigned index past int64 names no essence.
        if (indexValue->is_number_unsigned() &&
            indexValue->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            continue;
        }
        const auto target = byHex.find(std::string(hex->get_ref<const DocumentDictionary::string_t&>()));
        if (target == byHex.end()) continue;
        index[indexValue->get<std::int64_t>()] = target->second;
    }
    return index;
}

std::optional<CFBStream> openEssenceDataStream(EssenceData& essenceData, AAFDocument& document) {
    const auto& properties = essenceData.properties();
    const auto found = properties.find(pidEssenceDataStream);
    if (found == properties.end()) return std::nullopt;
    const auto* stream = found->second.get<AAFValue::DataStream>();
    if (stream == nullptr) return std::nullopt;
    const CompoundFile& file = document.compoundFile();
    const auto entry = file.entry(joinStoragePath(essenceData.storagePath(), stream->streamName));
    if (!entry || entry->objectType() != CFBObjectType::stream) return std::nullopt;
    return CFBStream(file, *entry);
}

} // namespace keelson
