/*
 * Pins the two zoom ladders, track height and waveform, to exact values, along with the texts of
 * the buttons that step through them. The ladder test checks default steps, clamping and the ends.
 * The label test runs under a German locale where one is installed, then puts the process's
 * locales back. The face tests pass a WaveformZoom and flags to ZoomStackFace::make and read back
 * label, help, accessibility value and end state.
 */
#include "Turnvale/main-window/ZoomSteps.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <vector>

namespace turnvale {
namespace {

TEST(ZoomStepsTest, LaddersAndDefaults)
{
    EXPECT_EQ(TrackHeightZoom::defaultIndex(), 2);
    EXPECT_EQ(TrackHeightZoom{}.scale(), 1.0);
    EXPECT_EQ(TrackHeightZoom::at(5).scale(), 3.4);
    // An index off the ladder is clamped, not refused: 99 lands on the last step, 6, and -3 on the
    // first, 0.
    EXPECT_EQ(TrackHeightZoom::at(99).index, 6);
    EXPECT_EQ(TrackHeightZoom::at(-3).index, 0);
    EXPECT_FALSE(TrackHeightZoom::at(6).canGrow());
    EXPECT_FALSE(TrackHeightZoom::at(0).canShrink());
    EXPECT_EQ(WaveformZoom::defaultIndex(), 3);
    EXPECT_EQ(WaveformZoom{}.scale(), 1.0);
    EXPECT_EQ(WaveformZoom::at(42).index, 8);
}

TEST(ZoomStepsTest, WaveformLabelsIgnoreTheProcessLocale)
{
    const std::vector<std::string> expected{
        "0.125×", "0.25×", "0.5×", "1×", "2×", "4×", "8×", "16×", "32×"};
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    // Null means the German locale isn't installed; the labels are then checked under the current
    // locale. Where it is, a locale-aware formatter would write "0,125×".
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const std::locale previousGlobal = german ? std::locale::global(std::locale("de_DE.UTF-8")) : std::locale();
    std::vector<std::string> labels;
    for (int i = 0; i < 9; ++i)
        labels.push_back(WaveformZoom::label(i));
    if (german)
        std::locale::global(previousGlobal);
    // Comes last because std::locale::global may itself set the C locale.
    std::setlocale(LC_ALL, previousC.c_str());
    EXPECT_EQ(labels, expected);
}

TEST(ZoomStepsTest, WaveformFaces)
{
    // Both closing flags are false, yet a stop is left: a waveform face judges by the
    // WaveformZoom.
    const ZoomStackFace up = ZoomStackFace::make(true, true, WaveformZoom{}, false, false);
    EXPECT_EQ(up.label, "Larger waveforms");
    EXPECT_EQ(up.help, "Larger waveforms (Ctrl+Alt+]) — now 1×; Shift-Alt-click resets to 1×");
    EXPECT_EQ(up.accessibilityValue, "waveforms at 1×");
    EXPECT_TRUE(up.hasStopLeft);
    EXPECT_FALSE(up.looksDisabledAtEnd);

    const ZoomStackFace top = ZoomStackFace::make(true, true, WaveformZoom::at(8), true, true);
    EXPECT_FALSE(top.hasStopLeft);
    EXPECT_TRUE(top.looksDisabledAtEnd);
    EXPECT_EQ(top.endReason, "waveforms are at their largest");

    const ZoomStackFace bottom = ZoomStackFace::make(false, true, WaveformZoom::at(0), true, true);
    EXPECT_EQ(bottom.label, "Smaller waveforms");
    EXPECT_EQ(bottom.help, "Smaller waveforms (Ctrl+Alt+[) — now 0.125×; Shift-Alt-click resets to 1×");
    EXPECT_FALSE(bottom.hasStopLeft);
    EXPECT_EQ(bottom.endReason, "waveforms are at their smallest");
}

TEST(ZoomStepsTest, TrackFaces)
{
    const ZoomStackFace plain = ZoomStackFace::make(true, false, WaveformZoom{}, true, false);
    EXPECT_EQ(plain.label, "Taller tracks");
    EXPECT_EQ(plain.help,
        "Taller track height (Ctrl+Shift+=) — hold Shift for larger waveforms; Alt-click resets the height");
    EXPECT_EQ(plain.accessibilityValue, "");
    EXPECT_TRUE(plain.hasStopLeft);

    // Index 2 is one step below the default, so 0.5× joins the help and the accessibility value;
    // at 1× neither mentions it.
    const ZoomStackFace half = ZoomStackFace::make(true, false, WaveformZoom::at(2), true, false);
    EXPECT_EQ(half.help,
        "Taller track height (Ctrl+Shift+=) — hold Shift for larger waveforms; Alt-click resets the height; waveforms "
        "at 0.5×");
    EXPECT_EQ(half.accessibilityValue, "waveforms at 0.5×");

    // For a shrinking track face the last flag decides: the fourth is true, and still no stop is
    // left.
    const ZoomStackFace down = ZoomStackFace::make(false, false, WaveformZoom::at(4), true, false);
    EXPECT_EQ(down.label, "Shorter tracks");
    EXPECT_EQ(down.help,
        "Shorter track height (Ctrl+Shift+-) — hold Shift for smaller waveforms; Alt-click resets the height; "
        "waveforms at 2×");
    EXPECT_EQ(down.endReason, "tracks are at their shortest");
    EXPECT_FALSE(down.hasStopLeft);
    EXPECT_TRUE(down.looksDisabledAtEnd);
}

} // namespace
} // namespace turnvale
