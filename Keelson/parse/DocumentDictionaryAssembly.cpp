/*
 * Turns an opened document into its dictionary, then ties that dictionary back to the embedded
 * essence objects. buildDocumentDictionary lays down top-level keys with defaults, runs one Walker
 * through its steps and overwrites the defaults with the results. The Walker carries its essences
 * and errors lists from step to step, so the order of calls matters. buildEssenceDataIndex later
 * matches the finished dictionary's essences to objects by MobID hex, and openEssenceDataStream
 * leads from such an object to its stream in the compound file.
 */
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
    // A failure does not stop the parse: the -1 ends up as source_size_bytes.
    if (::stat(path.c_str(), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

// Gives the key under which buildEssenceDataIndex files an object. An object whose property is
// absent or holds another value type yields none and stays out of that lookup.
std::optional<std::string> essenceDataHex(EssenceData& essenceData) {
    const auto& properties = essenceData.properties();
    const auto found = properties.find(pidEssenceDataMobID);
    if (found == properties.end()) return std::nullopt;
    const auto* mobID = found->second.get<AAFValue::MobId>();
    if (mobID == nullptr) return std::nullopt;
    return mobID->value.canonicalHex();
}

} // namespace

double roundedDurationMilliseconds(double elapsedSeconds) {
    // For example, 0.0012345678 s becomes 1234.5678, rounds to 1235 and returns 1.235.
    return std::round(elapsedSeconds * 1'000'000.0) / 1000.0;
}

std::string joinStoragePath(std::string_view storagePath, std::string_view name) {
    std::string path;
    // The root is itself the separator, so adding another would give "//name". "/" with "Data"
    // gives "/Data", while "/a" with "b" gives "/a/b".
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

    DocumentDictionary out;
    // Opened before the first value is made and kept until the function returns, so the walker's
    // steps run inside it too.
    const DictionaryArena::Scope arenaScope(&out.arena());
    DictValue& dictionary = out.root();
    // Thirteen keys are set up front and at most five more are added by name further down, so
    // these fit without regrowth.
    dictionary.reserve(20);
    dictionary["schema_version"_key] = 1;
    dictionary["parser"_key] = "keelson_native";
    dictionary["parser_version"_key] = "0.3";
    dictionary["source_file"_key] = document.url().string();
    dictionary["source_size_bytes"_key] = sizeBytes;
    // This and the values below are defaults. Later steps assign to the same keys, and a key whose
    // step does not run, such as "composition" without a chosen mob, still exists with its
    // default.
    dictionary["parse_status"_key] = "ok";
    dictionary["parse_error_message"_key] = nullptr;
    dictionary["parse_duration_ms"_key] = 0.0;
    dictionary["composition"_key] = nullptr;
    dictionary["tracks"_key] = DictValue::list();
    dictionary["essences"_key] = DictValue::list();
    dictionary["markers"_key] = DictValue::list();
    dictionary["_walker_errors"_key] = DictValue::list();

    // Started after the file size was read and the defaults were set, so the reported duration
    // covers the walk alone.
    const auto start = std::chrono::steady_clock::now();
    Walker walker(document);

    dictionary["identifications"_key] = walker.walkIdentifications();
    if (auto header = walker.walkHeader()) {
        dictionary["header"_key] = std::move(*header);
    } else {
        dictionary["header"_key] = nullptr;
    }

    // May be null, when no candidate is chosen. The composition infos are still walked then, so
    // "compositions" is set in both branches.
    CompositionMob* chosen = chooseComposition(topLevelCompositionCandidates(document), &walker);
    dictionary["compositions"_key] = walker.walkCompositionInfos(chosen);

    if (chosen != nullptr) {
        document.setSelectedComposition(chosen);
        // The flag is on only around steps that walk the chosen composition: first the audio
        // tracks, later the composition, video tracks and markers. It is off while essences and
        // source references are handled.
        document.setSequenceWalkActive(true);
        DictValue tracks = walker.walkAudioTracks(*chosen);
        document.setSequenceWalkActive(false);

        // The tracks must be walked first, because they supply the master mob hexes given to the
        // essence walk. This call in turn comes before the linked sources, which are derived from
        // walker.essences.
        walker.walkEssences(walker.walkedMasterMobHexes(tracks));
        walker.linkWalkedSourceReferences(tracks);
        walker.postProcessProToolsClips(tracks);
        // "essences" keeps its place in the map; the walker's list moves in
        // once the steps that read it are done.
        dictionary["linked_sources"_key] = walker.walkLinkedSources(Walker::usedSourceMobHexes(walker.essences));

        document.setSequenceWalkActive(true);
        DictValue composition = walker.walkComposition(*chosen);
        // Works on the local value, so it has to run before composition is moved into the
        // dictionary.
        walker.addDominantSampleRate(composition);
        dictionary["composition"_key] = std::move(composition);
        dictionary["tracks"_key] = std::move(tracks);
        dictionary["video_tracks"_key] = walker.walkVideoTracks(*chosen);
        dictionary["markers"_key] = walker.walkMarkers(*chosen);
        document.setSequenceWalkActive(false);
        dictionary["essences"_key] = std::move(walker.essences);
    } else {
        // With no composition there are no walked tracks to take mob hexes from, so no set is
        // passed.
        walker.walkEssences(std::nullopt);
        dictionary["essences"_key] = std::move(walker.essences);
        dictionary["parse_status"_key] = "error";
        dictionary["parse_error_message"_key] = "no CompositionMob found";
        walker.recordNoComposition(dictionary);
    }

    // Moves the list out, so a step that adds to walker.errors has to run before this line.
    dictionary["_walker_errors"_key] = std::move(walker.errors);
    walker.attachDiagnostics(chosen, dictionary);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Replaces the 0.0 set at the start. Attaching the diagnostics is included in the time.
    dictionary["parse_duration_ms"_key] = roundedDurationMilliseconds(elapsed.count());
    return out;
}

// Joins two sides in two passes: first the document's objects are filed by hex, then each embedded
// essence looks its object up. If the root, header or content storage is missing, the first map
// stays empty and so does the result.
EssenceDataIndex buildEssenceDataIndex(const DictValue& dictionary, AAFDocument& document) {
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
    const DictValue* essences = dictionary.find("essences"_key);
    if (essences == nullptr || !essences->isList()) return index;
    for (const DictValue& essence : *essences) {
        const DictValue* indexValue = essence.find("index"_key);
        const DictValue* embedded = essence.find("is_embedded"_key);
        const DictValue* mobID = essence.find("source_mob_id"_key);
        if (indexValue == nullptr || !indexValue->isInteger()) continue;
        // Only a boolean true passes; an essence without the flag is skipped like one that is not
        // embedded.
        if (embedded == nullptr || !embedded->isTrue()) continue;
        if (mobID == nullptr) continue;
        const DictValue* hex = mobID->find("hex"_key);
        if (hex == nullptr || !hex->isText()) continue;
        // An unsigned index past int64 names no essence.
        if (indexValue->isUnsigned() && indexValue->asUnsigned() > static_cast<std::uint64_t>(INT64_MAX)) continue;
        const auto target = byHex.find(std::string(hex->asText()));
        if (target == byHex.end()) continue;
        // Should two essences share an index, the later one wins. Two essences with the same hex
        // both point to the same object.
        index[indexValue->asInt()] = target->second;
    }
    return index;
}

EssenceDataIndex buildEssenceDataIndex(const DocumentDictionary& dictionary, AAFDocument& document) {
    return buildEssenceDataIndex(dictionary.root(), document);
}

std::optional<CFBStream> openEssenceDataStream(EssenceData& essenceData, AAFDocument& document) {
    const auto& properties = essenceData.properties();
    const auto found = properties.find(pidEssenceDataStream);
    if (found == properties.end()) return std::nullopt;
    const auto* stream = found->second.get<AAFValue::DataStream>();
    if (stream == nullptr) return std::nullopt;
    const CompoundFile& file = document.compoundFile();
    // The property holds only a name, which is resolved below the object's own storage path.
    const auto entry = file.entry(joinStoragePath(essenceData.storagePath(), stream->streamName));
    // A storage can sit at that path as well, so the entry's type is checked before a stream is
    // built on it.
    if (!entry || entry->objectType() != CFBObjectType::stream) return std::nullopt;
    return CFBStream(file, *entry);
}

} // namespace keelson
