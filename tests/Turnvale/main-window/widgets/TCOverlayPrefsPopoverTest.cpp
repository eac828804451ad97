/*
 * Drives the overlay settings form through its controls and records the configurations it sends
 * out. The first test holds the form alone on a TCOverlayPrefsModel; the second opens it from the
 * canvas and follows a change up through the scroll view to the bound callback, then closes it
 * again.
 */
#include "Turnvale/main-window/widgets/TCOverlayPrefsPopover.h"

#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <vector>

namespace turnvale {
namespace {

TEST(TCOverlayPrefsPopoverTest, OpeningReportsNothingAndEachEditReportsAtOnce)
{
    testing_widgets::application();
    std::vector<TCOverlayConfig> reports;
    TCOverlayPrefsPopover popover(
        TCOverlayPrefsModel(TCOverlayConfig {}, [&](const TCOverlayConfig& config) { reports.push_back(config); }));
    popover.show();
    // Filling the controls on opening must not be taken for an edit.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(popover.sizeLabel()->text(), QStringLiteral("Size \u2014 7%"));
    // isVisibleTo asks about the button relative to the form, so the answer does not depend on the
    // window itself being on screen.
    EXPECT_TRUE(popover.boxColorButton()->isVisibleTo(&popover));

    popover.boxToggle()->click();
    // The growing count shows that one click gives exactly one report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports.back().boxEnabled);
    EXPECT_EQ(reports.back().boxColorHex, TCOverlayConfig {}.boxColorHex); // kept while hidden
    EXPECT_FALSE(popover.boxColorButton()->isVisibleTo(&popover));

    popover.sizeSlider()->setValue(popover.sizeSlider()->maximum());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_DOUBLE_EQ(reports.back().sizeFraction, TCOverlayPrefsModel::maximumSize);
    EXPECT_EQ(popover.sizeLabel()->text(), QStringLiteral("Size \u2014 20%"));

    const int menlo = popover.fontPicker()->findText(QStringLiteral("Menlo"));
    ASSERT_GE(menlo, 0);
    // QComboBox emits activated for a user's choice, not when code sets the index, so the signal
    // is raised by hand.
    popover.fontPicker()->activated(menlo);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.back().fontName, "Menlo");
}

TEST(TCOverlayPrefsPopoverTest, TheCanvasOverlayButtonOpensTheFormAndItsChangesGoUp)
{
    testing_widgets::application();
    std::vector<TCOverlayConfig> changes;
    TimelineCanvasScrollView view;
    view.resize(800, 400);
    view.show();
    TimelineCanvasCallbacks callbacks;
    callbacks.onTCOverlayChange = [&](const TCOverlayConfig& config) { changes.push_back(config); };
    view.bind(callbacks);
    // A state without a document is enough to open the form.
    view.configure(TimelineCanvasState{});

    // Calls the canvas's hook directly with a rectangle instead of clicking at a painted position.
    view.canvas()->onShowOverlaySettings(QRectF(300, 40, 20, 20));
    ASSERT_NE(view.overlayPrefs(), nullptr);
    EXPECT_TRUE(view.canvas()->inputs().overlayPopoverOpen);
    view.overlayPrefs()->showToggle()->click();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].enabled);

    view.overlayPrefs()->close();
    // Deferred deletions wait for an event loop, which is not running here, so they are delivered
    // by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.overlayPrefs(), nullptr);
    EXPECT_FALSE(view.canvas()->inputs().overlayPopoverOpen);
}

} // namespace
} // namespace turnvale
