#include "Turnvale/staging/EssenceCacheSkipReason.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace turnvale;

TEST(EssenceCacheSkipReason, Messages)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {EssenceCacheSkipReason::missingMetadata("d").message(), "metadata missing (d)"},
        {EssenceCacheSkipReason::bridgeFailure("d").message(), "bridge read failed (d)"},
        {EssenceCacheSkipReason::ioFailure("d").message(), "cache write failed (d)"},
        {EssenceCacheSkipReason::externalPathNotResolved("d").message(), "external path not resolved (d)"},
        {EssenceCacheSkipReason::externalContainerUnsupported("d").message(), "external container unsupported (d)"},
        {EssenceCacheSkipReason::unsupported("d").message(), "unsupported (d)"},
        {EssenceCacheSkipReason::notReady().message(), "essence not ready"},
    };
    for (const auto& [actual, expected] : rows)
        EXPECT_EQ(actual, expected);
}
