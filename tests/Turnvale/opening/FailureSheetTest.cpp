/*
 * Exercises the state behind a failure message: details exist only while the failure carries a
 * diagnostic, and both showing and copying them hang on that. A recording clipboard takes the
 * place of the system one, so its calls can be compared as one ordered list.
 */
#include "Turnvale/opening/FailureSheet.h"
#include "Turnvale/opening/UserFacingFailure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

class FakeClipboard final : public Clipboard {
public:
    // Both calls write to the same list, so a text set before the clear fails the comparison, as
    // does a clear without text.
    void clear() override { events.push_back("clear"); }
    void setText(const std::string& text) override { events.push_back("set:" + text); }
    std::vector<std::string> events;
};

TEST(FailureSheet, DetailsOnlyWithADiagnosticAndCopyClearsFirst)
{
    int dismissed = 0;
    UserFacingFailure failure = UserFacingFailure::openFailed("/a.aaf", "Document opened but no timeline available.");
    FailureSheet sheet(failure, [&dismissed] { ++dismissed; });
    EXPECT_TRUE(sheet.hasDetails());
    EXPECT_FALSE(sheet.showsDetails());
    EXPECT_FALSE(sheet.suggestion().has_value());
    FakeClipboard clipboard;
    sheet.copyDetails(clipboard);
    EXPECT_EQ(clipboard.events, (std::vector<std::string> {"clear", "set:Document opened but no timeline available."}));
    sheet.dismiss();
    EXPECT_EQ(dismissed, 1);

    failure.diagnostic.reset();
    FailureSheet plain(failure, {});
    EXPECT_FALSE(plain.hasDetails());
    plain.setShowsDetails(true);
    EXPECT_FALSE(plain.showsDetails());
    FakeClipboard untouched;
    plain.copyDetails(untouched);
    EXPECT_TRUE(untouched.events.empty());
    plain.dismiss(); // no callback: harmless
}

} // namespace
} // namespace turnvale
