/*
 * Builds an error's display text once, at construction, so that description() and what() hand back
 * a stored string.
 */
#include "Keelson/parse/AAFNativeParserError.h"

namespace keelson {

namespace {

std::string describe(const AAFNativeParserError::Payload& payload) {
    switch (payload.index()) {
    case 0:
        return "Keelson-native parser open failed: " + std::get<0>(payload).underlying;
    case 1:
        return "Keelson-native walker hard failure: " + std::get<1>(payload).reason;
    default: {
        const auto& bridge = std::get<2>(payload);
        return "Keelson-native JSON bridge failed: " + bridge.underlying + ". Payload preview: " +
               bridge.payloadPreview;
    }
    }
}

} // namespace

// payload_ is declared before description_, so describe reads the finished member and not the
// moved-from parameter.
AAFNativeParserError::AAFNativeParserError(Payload payload)
    : payload_(std::move(payload)), description_(describe(payload_)) {}

} // namespace keelson
