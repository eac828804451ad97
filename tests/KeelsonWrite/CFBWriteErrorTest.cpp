/*
 * Pins down the message text of the CFBWriteError factories in one table, checking that
 * description() and what() give the same string.
 */
#include "KeelsonWrite/CFBWriteError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keelsonwrite::CFBWriteError;

namespace {

TEST(CFBWriteErrorTest, DescriptionsCarryTheirExactPrefixes)
{
    // The prefixes are not uniform: some kinds put a colon straight after "CFB write", and
    // cancelled() takes no text.
    const std::vector<std::pair<CFBWriteError, std::string>> rows = {
        {CFBWriteError::ioError("x"), "CFB write I/O error: x"},
        {CFBWriteError::invalidArgument("x"), "CFB write invalid argument: x"},
        {CFBWriteError::treeCorrupt("x"), "CFB write tree corrupt: x"},
        {CFBWriteError::limitExceeded("x"), "CFB write limit exceeded: x"},
        {CFBWriteError::alreadyExists("x"), "CFB write: already exists: x"},
        {CFBWriteError::notFound("x"), "CFB write: not found: x"},
        {CFBWriteError::createFailed("x"), "CFB write: cannot create output: x"},
        {CFBWriteError::cancelled(), "CFB write: cancelled"},
    };
    for (const auto& [error, text] : rows) {
        EXPECT_EQ(error.description(), text);
        // what() is a C string, so this compares characters, not pointers.
        EXPECT_STREQ(error.what(), text.c_str());
    }
}

} // namespace
