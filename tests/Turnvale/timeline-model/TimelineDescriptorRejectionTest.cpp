/*
 * Pins the wording rawValue gives for five descriptor fields, so a changed or swapped text fails
 * here.
 */
#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "tests/Turnvale/timeline-model/RationalTimeTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

TEST(TimelineDescriptorRejectionTest, FieldTexts)
{
    using Field = TimelineDescriptorRejection::Field;
    // The texts are lower-case words with a space between them, so returning the enumerator's own
    // spelling would not pass.
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::sampleRate), "sample rate");
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::channelCount), "channel count");
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::sampleSize), "sample size");
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::frameRate), "frame rate");
    EXPECT_EQ(TimelineDescriptorRejection::rawValue(Field::startTimecode), "start timecode");
}

} // namespace
} // namespace turnvale
