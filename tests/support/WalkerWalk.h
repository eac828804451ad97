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
    using keelson::DocumentDictionary;
    keelson::Walker walker(document);
    DocumentDictionary d = DocumentDictionary::object();
    d["identifications"] = walker.walkIdentifications();
    const std::optional<DocumentDictionary> header = walker.walkHeader();
    d["header"] = header ? *header : DocumentDictionary(nullptr);
    keelson::CompositionMob* chosen =
        keelson::chooseComposition(keelson::topLevelCompositionCandidates(document), &walker);
    d["compositions"] = walker.walkCompositionInfos(chosen);
    if (chosen != nullptr) {
        document.setSelectedComposition(chosen);
        document.setSequenceWalkActive(true);
        DocumentDictionary tracks = walker.walkAudioTracks(*chosen);
        document.setSequenceWalkActive(false);
        walker.walkEssences(keelson::Walker::usedMasterMobHexes(tracks));
        walker.linkSourceReferences(tracks);
        walker.postProcessProToolsClips(tracks);
        d["tracks"] = std::move(tracks);
        d["linked_sources"] = walker.walkLinkedSources(keelson::Walker::usedSourceMobHexes(walker.essences));
        document.setSequenceWalkActive(true);
        DocumentDictionary composition = walker.walkComposition(*chosen);
        walker.addDominantSampleRate(composition);
        d["composition"] = std::move(composition);
        d["video_tracks"] = walker.walkVideoTracks(*chosen);
        d["markers"] = walker.walkMarkers(*chosen);
        document.setSequenceWalkActive(false);
    } else {
        walker.walkEssences(std::nullopt);
        walker.recordNoComposition(d);
    }
    d["essences"] = walker.essences;
    d["_walker_errors"] = walker.errors;
    walker.attachDiagnostics(chosen, d);
    return d;
}

} // namespace testsupport
