#include "Keelson/parse/AAFParsedMobID.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedMobID AAFParsedMobID::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedMobID out;
    out.raw = keyed.decode<std::string>("raw");
    out.hex = keyed.decode<std::string>("hex");
    return out;
}

} // namespace keelson
