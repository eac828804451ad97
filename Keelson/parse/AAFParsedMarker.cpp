/*
 * Decodes a comment marker and its optional colour from dictionary maps, reading keys in member
 * order.
 */
#include "Keelson/parse/AAFParsedMarker.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedMarkerColor AAFParsedMarkerColor::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedMarkerColor out;
    // The components are stored as read, with no range check here.
    out.r = keyed.decode<std::int64_t>("r"_key);
    out.g = keyed.decode<std::int64_t>("g"_key);
    out.b = keyed.decode<std::int64_t>("b"_key);
    return out;
}

AAFParsedMarker AAFParsedMarker::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedMarker out;
    // Required, while the edit rate is not, so a marker can hold a position without the rate that
    // gives it meaning.
    out.positionEditUnits = keyed.decode<std::int64_t>("position_edit_units"_key);
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate"_key);
    out.comment = keyed.decodeIfPresent<std::string>("comment"_key);
    out.user = keyed.decodeIfPresent<std::string>("user"_key);
    out.track = keyed.decodeIfPresent<std::string>("track"_key);
    // A colour lacking a component fails the whole marker.
    out.color = keyed.decodeIfPresent<AAFParsedMarkerColor>("color"_key);
    return out;
}

} // namespace keelson
