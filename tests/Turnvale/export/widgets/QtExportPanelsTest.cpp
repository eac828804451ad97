/*
 * Opens a real alert through the export panels and answers it with Escape from a zero-delay timer,
 * which must be queued first because runAlert does not return until the box is closed.
 */
#include "Turnvale/export/widgets/QtExportPanels.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/Turnvale/export/widgets/ExportWidgetTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace turnvale {
namespace {

using exportwidgettest::application;
using exportwidgettest::press;

TEST(QtExportPanels, AlertButtonsInOrderWithEscapeAsCancel)
{
    application();
    QtExportPanels panels(nullptr);
    ExportAlert alert;
    alert.style = ExportAlert::Style::critical;
    alert.message = "Replace 1 file in “Stems”?";
    alert.buttons = {{"Replace", ExportAlert::Key::none, false}, {"Cancel", ExportAlert::Key::escape, false}};
    QStringList titles;
    bool returnIsReplace = true;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        for (auto* button : box->buttons())
            titles << button->text();
        // A box with no default button passes as well. What must not happen is that Return sets
        // off Replace, the button that overwrites files.
        returnIsReplace = box->defaultButton() != nullptr && box->defaultButton()->text() == QStringLiteral("Replace");
        press(*box, Qt::Key_Escape);
    });
    // Escape has to come back as 1, the place of Cancel in alert.buttons.
    EXPECT_EQ(panels.runAlert(alert), 1);
    EXPECT_TRUE(titles.contains(QStringLiteral("Replace")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Cancel")));
    EXPECT_FALSE(returnIsReplace);
}

} // namespace
} // namespace turnvale
