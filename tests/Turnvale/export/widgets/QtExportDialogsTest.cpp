/*
 * Runs the alert and folder dialogs for real and answers them from inside their own modal loops.
 * Each test queues a zero-delay timer before the blocking call. The timer fires once the dialog's
 * loop is running, finds the dialog as the active modal widget, notes what it sees in locals
 * captured by reference, and closes it. The expectations after the call check both the returned
 * value and those locals.
 */
#include "Turnvale/export/widgets/QtExportDialogs.h"

#include "tests/Turnvale/export/ExportScratchFolder.h"
#include "tests/Turnvale/export/widgets/ExportWidgetTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace turnvale {
namespace {

using exportwidgettest::application;
using exportwidgettest::press;

TEST(QtExportDialogs, AlertButtonsInOrderWithEscapeAsCancel)
{
    application();
    QtExportDialogs dialogs(nullptr);
    ExportAlert alert;
    alert.style = ExportAlert::Style::critical;
    alert.message = "Replace 1 file in “Stems”?";
    alert.buttons = {{"Replace", ExportAlert::Key::none, false}, {"Cancel", ExportAlert::Key::escape, false}};
    QStringList titles;
    // Starts at the failing value, so the last expectation also fails when the timer never gets to
    // look at the box.
    bool returnIsReplace = true;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        for (auto* button : box->buttons()) titles << button->text();
        returnIsReplace = box->defaultButton() != nullptr && box->defaultButton()->text() == QStringLiteral("Replace");
        press(*box, Qt::Key_Escape);
    });
    // The result is a position in alert.buttons: 0 would be Replace, 1 is Cancel, the button that
    // carries the escape key.
    EXPECT_EQ(dialogs.runAlert(alert), 1);
    EXPECT_TRUE(titles.contains(QStringLiteral("Replace")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Cancel")));
    EXPECT_FALSE(returnIsReplace);
}

// The folder dialog opens ready to export into the folder it shows, and into
// the suggested folder when that exists there.
TEST(QtExportDialogs, FolderDialogAcceptsAtOnce)
{
    application();
    struct Case {
        bool suggestedExists;
        std::string chosen; // below the start folder
    };
    for (const Case& c : {Case{false, ""}, Case{true, "Reel Audio"}}) {
        SCOPED_TRACE(c.suggestedExists);
        exporttest::ScratchFolder scratch;
        if (c.suggestedExists)
            scratch.folder("Reel Audio");
        QtExportDialogs dialogs(nullptr);
        bool acceptable = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            QPushButton* accept = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
            ASSERT_TRUE(accept);
            acceptable = accept->isEnabled();
            // click() does nothing on a disabled button, which would leave the modal loop running.
            // Rejecting ends the loop, so the test fails on the expectations below instead of
            // hanging.
            if (acceptable)
                accept->click();
            else
                dialog->reject();
        });
        const std::optional<std::filesystem::path> folder = dialogs.runAudioFolderDialog("Reel Audio", scratch.path);
        EXPECT_TRUE(acceptable) << "Export Here is disabled";
        ASSERT_TRUE(folder.has_value());
        // Both sides are made canonical, so a symlink in the scratch path cannot make the same
        // folder compare as two.
        EXPECT_EQ(
            std::filesystem::weakly_canonical(*folder), std::filesystem::weakly_canonical(scratch.path / c.chosen));
    }
}

} // namespace
} // namespace turnvale
