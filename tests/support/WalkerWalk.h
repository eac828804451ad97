/*
 * Runs the walker's steps over one document and gathers their results under the root of one
 * dictionary. The steps feed each other: the chosen composition gives the audio tracks, the tracks
 * name the master mobs whose essences are walked, and those essences give the linked sources.
 * Without a composition, only the essences are walked and its absence is recorded.
 */
#pragma once

#include <optional>
#include <utility>

#include "Keelson/model/AAFDocument.h"
#include "Keelson/model/DocumentDictionary.h"
#include "Keelson/model/Mob.h"
#include "Keelson/model/Walker.h"
#include "Keelson/model/WalkerTracks.h"

namespace testsupport {

// The whole walk of an opened document in the parse front end's fixed order,
// into the document dictionary (the keys that the walk writes). Test and fuzz
// thread only.
inline keelson::DocumentDictionary walkWholeDocument(keelson::AAFDocument& document) {
    using keelson::DictValue;
    using namespace keelson::dictionary_literals;
    keelson::DocumentDictionary out;
    // Opened before the first value is built and held until the return, so the whole walk runs
    // under the result's own arena.
    const keelson::DictionaryArena::Scope scope(&out.arena());
    DictValue& d = out.root();
    keelson::Walker walker(document);
    d["identifications"_key] = walker.walkIdentifications();
    const std::optional<DictValue> header = walker.walkHeader();
    d["header"_key] = header ? *header : DictValue(nullptr);
    keelson::CompositionMob* chosen =
        keelson::chooseComposition(keelson::topLevelCompositionCandidates(document), &walker);
    d["compositions"_key] = walker.walkCompositionInfos(chosen);
    if (chosen != nullptr) {
        document.setSelectedComposition(chosen);
        // The flag is on only while sequences are walked, and the selected composition is set
        // before it; every switch on needs its switch off.
        document.setSequenceWalkActive(true);
        DictValue tracks = walker.walkAudioTracks(*chosen);
        document.setSequenceWalkActive(false);
        walker.walkEssences(walker.walkedMasterMobHexes(tracks));
        // Linking and post-processing take the tracks by name, so they must come before the tracks
        // are moved into the dictionary.
        walker.linkWalkedSourceReferences(tracks);
        walker.postProcessProToolsClips(tracks);
        d["tracks"_key] = std::move(tracks);
        d["linked_sources"_key] = walker.walkLinkedSources(keelson::Walker::usedSourceMobHexes(walker.essences));
        document.setSequenceWalkActive(true);
        DictValue composition = walker.walkComposition(*chosen);
        walker.addDominantSampleRate(composition);
        d["composition"_key] = std::move(composition);
        d["video_tracks"_key] = walker.walkVideoTracks(*chosen);
        d["markers"_key] = walker.walkMarkers(*chosen);
        document.setSequenceWalkActive(false);
    } else {
        walker.walkEssences(std::nullopt);
        walker.recordNoComposition(d);
    }
    // Read after all the walks, so that what any of them added to the essences or errors is
    // included.
    d["essences"_key] = walker.essences;
    d["_walker_errors"_key] = walker.errors;
    walker.attachDiagnostics(chosen, d);
    return out;
}

} // namespace testsupport
