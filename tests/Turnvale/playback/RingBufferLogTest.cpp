/*
 * Pins how TURNVALE_RINGBUF_LOG switches logging on: case and surrounding whitespace are ignored,
 * while "on", "0", an empty value and an unset variable leave it off.
 */
#include "Turnvale/playback/RingBufferLog.h"

#include <gtest/gtest.h>

#include <vector>

using namespace turnvale;

TEST(RingBufferLog, SwitchValues)
{
    const std::vector<std::pair<std::string, bool>> rows = {
        {" Yes\n", true}, {"1", true}, {"TRUE", true}, {"on", false}, {"0", false}, {"", false}};
    for (const auto& [value, on] : rows)
        EXPECT_EQ(ringBufferLoggingEnabledIn({{"TURNVALE_RINGBUF_LOG", value}}), on) << value;
    EXPECT_FALSE(ringBufferLoggingEnabledIn({}));
}
