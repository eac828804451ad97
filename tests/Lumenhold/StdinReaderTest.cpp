/*
 * Checks how ill-formed UTF-8 is replaced by U+FFFD, written here as EF BF BD, while well-formed
 * text passes unchanged.
 */
#include "Lumenhold/StdinReader.h"

#include <gtest/gtest.h>

namespace lumenhold {
namespace {

TEST(StdinReaderTest, InvalidUTF8BecomesReplacementCharacters)
{
    EXPECT_EQ(withInvalidUTF8Replaced("load /a\xff.mov"), "load /a\xEF\xBF\xBD.mov");
    EXPECT_EQ(withInvalidUTF8Replaced("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(withInvalidUTF8Replaced("x\xC3"), "x\xEF\xBF\xBD");
    EXPECT_EQ(withInvalidUTF8Replaced("a\xff\xfe"), "a\xEF\xBF\xBD\xEF\xBF\xBD") << "one per stray byte";
    // E2 82 begins a valid three-byte character, so both bytes share one replacement; ED A0 begins
    // none.
    EXPECT_EQ(withInvalidUTF8Replaced("\xE2\x82x"), "\xEF\xBF\xBDx") << "one for a broken-off sequence";
    EXPECT_EQ(withInvalidUTF8Replaced("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD")
        << "a surrogate's bytes are each ill-formed";
}

} // namespace
} // namespace lumenhold
