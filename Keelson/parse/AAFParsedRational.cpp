#include "Keelson/parse/AAFParsedRational.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedRational AAFParsedRational::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    const auto num = keyed.decode<std::int32_t>("num");
    const auto den = keyed.decode<std::int32_t>("den");
    return {num, den};
}

} // namespace keelson
