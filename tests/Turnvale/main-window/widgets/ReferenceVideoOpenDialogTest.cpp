/*
 * Prepares a QFileDialog for choosing a reference video and checks its texts, mode, filters and
 * starting folder, then the files it really lists. The listing is read from the dialog's own
 * QFileSystemModel, which fills in the background, so the test polls it while events run.
 */
#include "Turnvale/main-window/widgets/ReferenceVideoOpenDialog.h"

#include "Turnvale/main-window/ReferenceVideoFiles.h"
#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <QFile>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

// The dialog as Qt's own dialog shows it: which files of a folder it lists.
TEST(ReferenceVideoOpenDialogTest, TitlePromptAndTheFilesItLists)
{
    testing_widgets::application();
    QTemporaryDir folder;
    // Five videos with mixed-case extensions and two other files. Opening for writing is enough to
    // create each one, empty.
    for (const char* name : {"A001.MTS", "reel.Mov", "feed.ts", "dub.mpg", "web.webm", "notes.txt", "mix.wav"}) {
        QFile file(folder.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog;
    // A native dialog would not offer the Qt file model that is searched for below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    prepareReferenceVideoOpenDialog(dialog, std::filesystem::path(folder.path().toStdString()));
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Open Reference Video");
    EXPECT_EQ(dialog.labelText(QFileDialog::Accept).toStdString(), "Open");
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.nameFilters(), referenceVideoNameFilters());
    EXPECT_EQ(dialog.directory().absolutePath(), QDir(folder.path()).absolutePath());

    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QModelIndex root = model->index(folder.path());
    // Reads the names afresh at each call and sorts them, so the comparison does not depend on the
    // model's order. Capitals sort first, which puts A001.MTS at the head.
    const auto listed = [&] {
        QStringList names;
        for (int row = 0; row < model->rowCount(root); ++row)
            names.append(model->index(row, 0, root).data().toString());
        names.sort();
        return names;
    };
    const QStringList videos{"A001.MTS", "dub.mpg", "feed.ts", "reel.Mov", "web.webm"};
    // qWaitFor runs the event loop between tries; without it the model could not deliver its rows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == videos; }, 5000)) << listed().join(' ').toStdString();

    dialog.selectNameFilter(QStringLiteral("All files (*)"));
    // Five videos plus notes.txt and mix.wav make seven.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed().size() == 7; }, 5000)) << listed().join(' ').toStdString();
}

} // namespace
} // namespace turnvale
