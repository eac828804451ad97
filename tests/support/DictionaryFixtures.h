#pragma once

#include "Keelson/model/DocumentDictionary.h"

#include <cstdint>
#include <string>

namespace testsupport {

// Document-dictionary maps shaped as the composition walker writes them, each
// complete (every key of its parsed type present and valid), for tests that
// decode them or remove keys from them.
namespace dictionary {

using keelson::DocumentDictionary;

DocumentDictionary ratio(std::int64_t num, std::int64_t den);
// raw "urn:smpte:umid:..." text and 64 hex digits, all `digit`.
DocumentDictionary mobID(char digit);
// {"present": false, "kind": "none"}
DocumentDictionary absentEnvelope();
// The walker's constant clip gain: value as double and as ratio.
DocumentDictionary constantGain(double value, std::int64_t num, std::int64_t den);
// A variable envelope of two points (0 -> 0.5, 1 -> 1) with every key present.
DocumentDictionary variableGain();
// "fade_in", "fade_out" or "crossfade" with every key present.
DocumentDictionary fade(const std::string& kind, std::int64_t durationEditUnits);
DocumentDictionary gainPoint(double timeNorm, double value);
DocumentDictionary sourceReference(std::int64_t channel, std::int64_t essenceIndex);
DocumentDictionary clip(std::int64_t clipIndex, std::int64_t startEditUnits, std::int64_t durationEditUnits);
DocumentDictionary crossfade(std::int64_t previousClipIndex, std::int64_t nextClipIndex);
// A mono track holding one clip, and a filler.
DocumentDictionary track(std::int64_t number);
DocumentDictionary essence(std::int64_t index);
DocumentDictionary linkedSource();
DocumentDictionary videoTrack();
DocumentDictionary composition();
DocumentDictionary header();
DocumentDictionary identification();
DocumentDictionary diagnostic(const std::string& code);
// A whole document dictionary: one track with one clip, one essence, and
// every optional list filled once.
DocumentDictionary document();

} // namespace dictionary
} // namespace testsupport
