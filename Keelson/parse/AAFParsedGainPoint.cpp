#include "Keelson/parse/AAFParsedGainPoint.h"

#include "Keelson/parse/DictDecoder.h"

namespace keelson {

AAFParsedTangent AAFParsedTangent::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedTangent out;
    out.pos = keyed.decode<double>("pos"_key);
    out.val = keyed.decode<double>("val"_key);
    return out;
}

namespace {

// One attempt of the fallback chain; its failure, of whatever kind, only
// moves on to the next attempt.
template <typename Attempt>
std::optional<AAFParsedRational> attempt(Attempt&& read) {
    try {
        return read();
    } catch (const DictionaryDecodingError&) {
        return std::nullopt;
    }
}

} // namespace

AAFParsedGainPoint AAFParsedGainPoint::decode(const DictDecoder& decoder) {
    const DictDecoder::Keyed keyed = decoder.keyed();
    AAFParsedGainPoint out;

    // An attempt whose key is missing can only fail, so it is skipped rather
    // than thrown and caught: the walker's points carry "time_norm", not "time".
    std::optional<AAFParsedRational> time;
    if (keyed.contains("time"_key)) time = attempt([&] { return keyed.decode<AAFParsedRational>("time"_key); });
    if (!time && keyed.contains("time_norm"_key)) {
        time = attempt([&] { return AAFParsedRational(keyed.decode<double>("time_norm"_key)); });
    }
    if (!time) {
        throw DictionaryDecodingError::keyNotFound(
            "time", decoder.codingPath(),
            "AAFParsedGainPoint requires either 'time' (Rational) or 'time_norm' (Double)");
    }
    out.time = *time;

    std::optional<AAFParsedRational> value = attempt([&] { return keyed.decode<AAFParsedRational>("value"_key); });
    if (!value && keyed.contains("value_rational"_key)) {
        value = attempt([&] { return keyed.decode<AAFParsedRational>("value_rational"_key); });
    }
    if (!value) value = attempt([&] { return AAFParsedRational(keyed.decode<double>("value"_key)); });
    if (!value) {
        throw DictionaryDecodingError::keyNotFound(
            "value", decoder.codingPath(),
            "AAFParsedGainPoint requires either 'value' (Rational or Double) or 'value_rational' (Rational)");
    }
    out.value = *value;

    // A present but malformed tangent fails the point: no fallback here.
    out.inTangent = keyed.decodeIfPresent<AAFParsedTangent>("in_tangent"_key);
    out.outTangent = keyed.decodeIfPresent<AAFParsedTangent>("out_tangent"_key);
    return out;
}

} // namespace keelson
