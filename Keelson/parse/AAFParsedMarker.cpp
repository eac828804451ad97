#include "Keelson/parse/AAFParsedMarker.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedMarkerColor AAFParsedMarkerColor::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedMarkerColor out;
    out.r = keyed.decode<std::int64_t>("r");
    out.g = keyed.decode<std::int64_t>("g");
    out.b = keyed.decode<std::int64_t>("b");
    return out;
}

AAFParsedMarker AAFParsedMarker::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedMarker out;
    out.positionEditUnits = keyed.decode<std::int64_t>("position_edit_units");
    out.editRate = keyed.decodeIfPresent<AAFParsedRational>("edit_rate");
    out.comment = keyed.decodeIfPresent<std::string>("comment");
    out.user = keyed.decodeIfPresent<std::string>("user");
    out.track = keyed.decodeIfPresent<std::string>("track");
    out.color = keyed.decodeIfPresent<AAFParsedMarkerColor>("color");
    return out;
}

} // namespace keelson
