/*
 * Pins down the numbering of the command kinds, the text form of the video sizes and the equality
 * of commands. Everything is checked on plain values, with no application running.
 */
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/shell/FileAccess.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace turnvale {
namespace {

using K = AppCommand::Kind;

TEST(AppCommand, CasesVideoSizesAndEquality)
{
    // Kinds run from 0 to kCaseCount - 1, and the check on 12 below notices a kind slipped in or
    // dropped ahead of shuttleSlowReverse.
    EXPECT_EQ(static_cast<int>(K::toggleReferenceTCOverlay) + 1, AppCommand::kCaseCount);
    EXPECT_EQ(static_cast<int>(K::openAAFFile), 0);
    EXPECT_EQ(static_cast<int>(K::shuttleSlowReverse), 12);

    const std::vector<std::pair<VideoSizeMode, std::string>> raw{{VideoSizeMode::quarter, "0.25"},
                                                                 {VideoSizeMode::half, "0.5"},
                                                                 {VideoSizeMode::actual, "1.0"},
                                                                 {VideoSizeMode::fit, "fit"},
                                                                 {VideoSizeMode::fullScreen, "fullscreen"}};
    ASSERT_EQ(allVideoSizeModes().size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(allVideoSizeModes()[i], raw[i].first);
        EXPECT_EQ(rawValue(raw[i].first), raw[i].second);
        EXPECT_EQ(videoSizeModeFromRaw(raw[i].second), raw[i].first);
    }
    // Parsing matches the exact text: "0.50" and "1" are refused although "0.5" and "1.0" are
    // sizes.
    for (const char* text : {"Fit", "FullScreen", "0.50", "1", ""})
        EXPECT_FALSE(videoSizeModeFromRaw(text)) << text;

    // Both grants name the same path, so the checks below show that equality goes by the grant
    // object and not by its path.
    const auto grant = std::make_shared<InputGrant>("/tmp/a.aaf");
    const auto other = std::make_shared<InputGrant>("/tmp/a.aaf");
    EXPECT_EQ(AppCommand::openAAFFile("/tmp/a.aaf", nullptr), AppCommand::openAAFFile("/tmp/a.aaf", nullptr));
    EXPECT_EQ(AppCommand::openAAFFile("/tmp/a.aaf", grant), AppCommand::openAAFFile("/tmp/a.aaf", grant));
    EXPECT_FALSE(AppCommand::openAAFFile("/tmp/a.aaf", grant) == AppCommand::openAAFFile("/tmp/a.aaf", other));
    EXPECT_FALSE(AppCommand::openAAFFile("/tmp/a.aaf", grant) == AppCommand::openAAFFile("/tmp/a.aaf", nullptr));
    EXPECT_FALSE(AppCommand::zoomPreset(1) == AppCommand::zoomPreset(2));
    EXPECT_FALSE(AppCommand::plain(K::markIn) == AppCommand::plain(K::markOut));
}

} // namespace
} // namespace turnvale
