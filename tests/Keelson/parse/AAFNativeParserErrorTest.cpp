/*
 * Pins the exact wording of three error factories: a fixed prefix followed by the caller's detail,
 * plus a payload preview for the JSON bridge, so a reworded prefix fails here.
 */
#include "Keelson/parse/AAFNativeParserError.h"

#include <gtest/gtest.h>

namespace keelson {
namespace {

TEST(AAFNativeParserError, DescriptionsCarryTheirFixedPrefixes) {
    EXPECT_EQ(AAFNativeParserError::openFailed("no document for token t").description(),
              "Keelson-native parser open failed: no document for token t");
    EXPECT_EQ(AAFNativeParserError::walkerHardFailure("no CompositionMob found").description(),
              "Keelson-native walker hard failure: no CompositionMob found");
    EXPECT_EQ(AAFNativeParserError::jsonBridgeFailed("keyNotFound at tracks", "keys=[a]").description(),
              "Keelson-native JSON bridge failed: keyNotFound at tracks. Payload preview: keys=[a]");
}

} // namespace
} // namespace keelson
