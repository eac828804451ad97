#include "Keelson/parse/AAFParsedRational.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedRational AAFParsedRational::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    const auto num = keyed.decode<std::int32_t>("num"_key);
    const auto den = keyed.decode<std::int32_t>("den"_key);
    return {num, den};
}

} // namespace keelson
