/*
 * Pins the exact wording of four EssenceCacheActivationError descriptions, one of which carries
 * the caller's detail in brackets.
 */
#include "Turnvale/staging/EssenceCacheActivationError.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace turnvale;

TEST(EssenceCacheActivationError, Descriptions)
{
    // The comparison is exact, down to letter case and the closing full stop, so a reworded
    // message in the class has to be changed here as well.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {EssenceCacheActivationError::rootIdentityUnavailable("z").description(),
         "the staged-audio folder could not be identified after it was created (z)."},
        {EssenceCacheActivationError::terminating().description(), "Turnvale is quitting, so no new staged-audio folder was created."},
        {EssenceCacheActivationError::unavailable().description(), "this document's staged-audio folder could not be established."},
        {EssenceCacheActivationError::rootAlreadyExists().description(), "the staged-audio folder path was already in use."},
    };
    for (const auto& [actual, expected] : rows)
        EXPECT_EQ(actual, expected);
}
