/*
 * Reads a ratio from a dictionary map, with a direct route for the usual layout and a keyed one
 * for everything else.
 */
#include "Keelson/parse/AAFParsedRational.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedRational AAFParsedRational::decode(const DictDecoder& decoder) {
    // The usual record: "num" then "den", both integers in range.
    const DictValue& value = decoder.value();
    if (value.isMap() && value.size() == 2) {
        const std::span<const DictValue::Entry> entries = value.entries();
        const DictValue& num = entries[0].value;
        const DictValue& den = entries[1].value;
        if (entries[0].key() == "num"_key && entries[1].key() == "den"_key && num.kind() == DictKind::integer &&
            den.kind() == DictKind::integer) {
            const std::int64_t n = num.asInt();
            const std::int64_t d = den.asInt();
            // Narrowing must leave the number unchanged: 48000 does, while 2147483648 wraps to
            // -2147483648 and goes on to the keyed read.
            if (n == static_cast<std::int32_t>(n) && d == static_cast<std::int32_t>(d)) {
                return {static_cast<std::int32_t>(n), static_cast<std::int32_t>(d)};
            }
        }
    }
    // Takes other key orders and extra keys, and raises the error for a missing or unfit value,
    // "num" first.
    const DictDecoder::Keyed keyed = decoder.keyed();
    const auto num = keyed.decode<std::int32_t>("num"_key);
    const auto den = keyed.decode<std::int32_t>("den"_key);
    return {num, den};
}

} // namespace keelson
