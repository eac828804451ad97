#include "Turnvale/main-window/widgets/WindowAnimation.h"

#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace turnvale {
namespace {

TEST(WindowAnimationTest, CurvesFollowTheirCubicsAndTheSpring)
{
    struct Row {
        const char* name;
        QEasingCurve curve;
        double progress;
        double value; // computed apart from Qt: the cubic solved for x, the spring's closed form
    };
    const std::vector<Row> rows{
        {"ease-in-out", easeInOutCurve(), 0.25, 0.12916},
        {"ease-in-out", easeInOutCurve(), 0.5, 0.5},
        {"ease-in-out", easeInOutCurve(), 0.75, 0.87084},
        {"ease-out", easeOutCurve(), 0.25, 0.37814},
        {"ease-out", easeOutCurve(), 0.5, 0.68464},
        {"spring", toastSpringCurve(), 0.1, 0.27503},   // 0.05 s in
        {"spring", toastSpringCurve(), 0.2, 0.63810},   // 0.1 s
        {"spring", toastSpringCurve(), 0.6, 1.00481},   // 0.3 s: the overshoot
        {"spring", toastSpringCurve(), 0.999, 1.00031}, // settled
        {"spring", toastSpringCurve(), 1.0, 1.0},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(row.curve.valueForProgress(row.progress), row.value, 2e-3) << row.name << " at " << row.progress;
}

TEST(WindowAnimationTest, AValueMovesToItsTargetAndTurnsBackFromWhereItIs)
{
    testing_widgets::application();
    std::vector<double> applied;
    QObject owner;
    AnimatedValue value(
        0, 200, easeInOutCurve(), [&](double v) { applied.push_back(v); }, &owner);

    value.animateTo(1);
    ASSERT_TRUE(value.isRunning());
    value.setCurrentTime(100);
    EXPECT_NEAR(value.value(), 0.5, 1e-3);
    EXPECT_NEAR(applied.back(), 0.5, 1e-3);

    // Turned back half-way: it starts from 0.5, not from 1.
    value.animateTo(0);
    value.setCurrentTime(100);
    EXPECT_NEAR(value.value(), 0.25, 1e-3);
    value.finish();
    EXPECT_FALSE(value.isRunning());
    EXPECT_EQ(value.value(), 0);
    EXPECT_EQ(applied.back(), 0);

    value.animateTo(0); // already there: nothing runs
    EXPECT_FALSE(value.isRunning());
    value.animateTo(1);
    value.setNow(0.75); // at once, and the animation is over
    EXPECT_FALSE(value.isRunning());
    EXPECT_EQ(value.value(), 0.75);
    EXPECT_EQ(applied.back(), 0.75);
}

} // namespace
} // namespace turnvale
