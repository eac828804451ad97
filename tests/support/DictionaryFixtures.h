#pragma once

#include "tests/support/DictionaryJson.h"

#include <cstdint>
#include <string>

namespace testsupport {

// Document-dictionary maps shaped as the composition walker writes them, each
// complete (every key of its parsed type present and valid), for tests that
// decode them or remove keys from them. Written as JSON; toDictionary makes
// the dictionary a decoder reads.
namespace dictionary {


Json ratio(std::int64_t num, std::int64_t den);
// raw "urn:smpte:umid:..." text and 64 hex digits, all `digit`.
Json mobID(char digit);
// {"present": false, "kind": "none"}
Json absentEnvelope();
// The walker's constant clip gain: value as double and as ratio.
Json constantGain(double value, std::int64_t num, std::int64_t den);
// A variable envelope of two points (0 -> 0.5, 1 -> 1) with every key present.
Json variableGain();
// "fade_in", "fade_out" or "crossfade" with every key present.
Json fade(const std::string& kind, std::int64_t durationEditUnits);
Json gainPoint(double timeNorm, double value);
Json sourceReference(std::int64_t channel, std::int64_t essenceIndex);
Json clip(std::int64_t clipIndex, std::int64_t startEditUnits, std::int64_t durationEditUnits);
Json crossfade(std::int64_t previousClipIndex, std::int64_t nextClipIndex);
// A mono track holding one clip, and a filler.
Json track(std::int64_t number);
Json essence(std::int64_t index);
Json linkedSource();
Json videoTrack();
Json composition();
Json header();
Json identification();
Json diagnostic(const std::string& code);
// A whole document dictionary: one track with one clip, one essence, and
// every optional list filled once.
Json document();

} // namespace dictionary
} // namespace testsupport
