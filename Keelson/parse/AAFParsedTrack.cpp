#include "Keelson/parse/AAFParsedTrack.h"

#include "Keelson/parse/DictDecoder.h"
#include "Keelson/storage/HugePageMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace keelson {

namespace {

// True when every page of [begin, begin + bytes) is already in memory (a
// heap that kept them from an earlier parse). Asking walks the page tables
// once; populating pages that are there walks them page by page, which costs
// more than it saves.
bool pagesResident(const void* begin, std::size_t bytes) noexcept {
    constexpr std::uintptr_t pageBytes = 4096;
    constexpr std::size_t pagesPerCall = 256;
    const auto address = reinterpret_cast<std::uintptr_t>(begin);
    std::uintptr_t page = address & ~(pageBytes - 1);
    const std::uintptr_t end = address + bytes;
    unsigned char resident[pagesPerCall];
    while (page < end) {
        const std::size_t pages = std::min<std::size_t>(pagesPerCall, (end - page + pageBytes - 1) / pageBytes);
        if (::mincore(reinterpret_cast<void*>(page), pages * pageBytes, resident) != 0) return false;
        for (std::size_t i = 0; i < pages; ++i) {
            if ((resident[i] & 1) == 0) return false;
        }
        page += pages * pageBytes;
    }
    return true;
}

// Converts to the list's next clip, so that emplace_back builds it in the
// vector's own memory.
struct DecodedInPlace {
    DictDecoder::Unkeyed& list;

    operator AAFParsedClip() const { return list.decode<AAFParsedClip>(); }
};

// A track's clip list, decoded as a list of clips is (element by element, the
// same paths and errors) into a buffer whose pages are mapped up front.
struct ParsedTrackClipList {
    std::vector<AAFParsedClip> clips;

    static ParsedTrackClipList decode(const DictDecoder& decoder) {
        DictDecoder::Unkeyed list = decoder.unkeyed();
        ParsedTrackClipList out;
        out.clips.reserve(list.count());
        // A track's clips are hundreds of kilobytes: their pages come in one
        // call rather than a fault each.
        const std::size_t bytes = out.clips.capacity() * sizeof(AAFParsedClip);
        if (!pagesResident(out.clips.data(), bytes)) populateForWriting(out.clips.data(), bytes);
        // Each clip is decoded straight into its place rather than moved
        // there from a temporary.
        const DecodedInPlace next{list};
        while (!list.isAtEnd()) out.clips.emplace_back(next);
        return out;
    }
};

std::vector<AAFParsedClip> decodeTrackClips(const DictDecoder::Keyed& keyed) {
    // Missing or null fails exactly as a plain list would.
    if (keyed.decodeNil("clips"_key)) return keyed.decode<std::vector<AAFParsedClip>>("clips"_key);
    return keyed.decode<ParsedTrackClipList>("clips"_key).clips;
}

} // namespace

AAFParsedCrossfade AAFParsedCrossfade::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedCrossfade out;
    out.previousClipIndex = keyed.decode<std::int64_t>("previous_clip_index"_key);
    out.nextClipIndex = keyed.decode<std::int64_t>("next_clip_index"_key);
    out.fade = keyed.decode<AAFParsedFadeEnvelope>("fade"_key);
    return out;
}

AAFParsedFillerSegment AAFParsedFillerSegment::decode(const DictDecoder& decoder) {
    // The walker's record: both keys in this order, signed integers.
    const DictValue& value = decoder.value();
    if (value.isMap() && value.size() == 2) {
        const std::span<const DictValue::Entry> entries = value.entries();
        if (entries[0].key() == "start_edit_units"_key && entries[1].key() == "duration_edit_units"_key &&
            entries[0].value.kind() == DictKind::integer && entries[1].value.kind() == DictKind::integer) {
            return AAFParsedFillerSegment{.startEditUnits = entries[0].value.asInt(),
                                          .durationEditUnits = entries[1].value.asInt()};
        }
    }
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedFillerSegment out;
    out.startEditUnits = keyed.decode<std::int64_t>("start_edit_units"_key);
    out.durationEditUnits = keyed.decode<std::int64_t>("duration_edit_units"_key);
    return out;
}

// Built in place, in field order (see AAFParsedClip::decode).
AAFParsedTrack AAFParsedTrack::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    return AAFParsedTrack{
        .number = keyed.decode<std::int64_t>("number"_key),
        .name = AAFParsedOptionalText(keyed.decodeIfPresent<AAFParsedText>("name"_key)),
        .format = keyed.decode<AAFParsedText>("format"_key),
        .formatCode = keyed.decode<std::int64_t>("format_code"_key),
        .editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate"_key).value_or(AAFParsedRational(0, 1)),
        .isMuted = keyed.decode<bool>("is_muted"_key),
        .isSoloed = keyed.decode<bool>("is_soloed"_key),
        .gain = keyed.decode<AAFParsedGainEnvelope>("gain"_key),
        .pan = keyed.decode<AAFParsedGainEnvelope>("pan"_key),
        .clips = decodeTrackClips(keyed),
        .crossfades = keyed.decode<std::vector<AAFParsedCrossfade>>("crossfades"_key),
        .fillerSegments = keyed.decodeIfPresent<std::vector<AAFParsedFillerSegment>>("filler_segments"_key),
        .physicalTrackNumber = keyed.decodeIfPresent<std::int64_t>("physical_track_number"_key),
        .channelCount = keyed.decodeIfPresent<std::int64_t>("channel_count"_key).value_or(1),
        .physicalSlotIndex = keyed.decodeIfPresent<std::int64_t>("physical_slot_index"_key).value_or(-1),
        .slotID = keyed.decodeIfPresent<std::uint32_t>("slot_id"_key),
    };
}

} // namespace keelson
