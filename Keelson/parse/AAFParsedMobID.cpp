#include "Keelson/parse/AAFParsedMobID.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

// Every reference to a mob is a copy of one record whose entries the copies
// share, so a record seen before is answered by its address. Only records of
// the two keys: the address names the entries, the size is the value's own.
AAFParsedMobID AAFParsedMobID::decode(const DictDecoder& decoder) {
    const DictValue& value = decoder.value();
    const void* record = value.isMap() && value.size() == 2 ? value.entries().data() : nullptr;
    AAFParsedMobID out;
    if (record != nullptr && AAFParsedText::SharingScope::findPair(record, out.raw, out.hex)) return out;
    const DictDecoder::Keyed keyed = decoder.keyed();
    out.raw = keyed.decode<AAFParsedText>("raw"_key);
    out.hex = keyed.decode<AAFParsedText>("hex"_key);
    if (record != nullptr) AAFParsedText::SharingScope::rememberPair(record, out.raw, out.hex);
    return out;
}

} // namespace keelson
