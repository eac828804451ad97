#include "Keelson/parse/AAFParsedMobID.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedMobID AAFParsedMobID::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    return AAFParsedMobID{.raw = keyed.decode<AAFParsedText>("raw"_key), .hex = keyed.decode<AAFParsedText>("hex"_key)};
}

} // namespace keelson
