#include "Turnvale/main-window/ReferenceVideoFiles.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace turnvale {
namespace {

// The patterns inside "Name (p1 p2 ...)".
QStringList patternsOf(const QString& filter)
{
    const qsizetype open = filter.indexOf(QLatin1Char('('));
    if (open < 0 || !filter.endsWith(QLatin1Char(')')))
        return {};
    return filter.mid(open + 1, filter.size() - open - 2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Matched case-sensitively, as some dialogs (GTK's) match their patterns.
bool offers(const QStringList& patterns, const QString& name)
{
    for (const QString& pattern : patterns) {
        const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(pattern));
        if (expression.match(name).hasMatch())
            return true;
    }
    return false;
}

TEST(ReferenceVideoFilesTest, TheDialogOffersEveryVideoFileInEitherCaseAndAllFiles)
{
    const QStringList filters = referenceVideoNameFilters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[1], QStringLiteral("All files (*)"));
    ASSERT_TRUE(filters[0].startsWith(QStringLiteral("Video files ("))) << filters[0].toStdString();
    const QStringList patterns = patternsOf(filters[0]);
    // Qt takes a filter whose patterns hold another character for one name.
    const QRegularExpression qtPattern(QStringLiteral("^[a-zA-Z0-9_.,*? +;#\\-\\[\\]@\\{\\}/!<>\\$%&=^~:\\|]*$"));
    for (const QString& pattern : patterns) EXPECT_TRUE(qtPattern.match(pattern).hasMatch()) << pattern.toStdString();

    struct Row {
        const char* name;
        bool offered;
    };
    const Row rows[] = {
        {"reel1.mov", true},
        {"REEL1.MOV", true},
        {"A001.MTS", true},
        {"a001.mts", true},
        {"cam.m2ts", true},
        {"CAM.M2TS", true},
        {"feed.ts", true},
        {"dub.mpg", true},
        {"DUB.MPEG", true},
        {"ref.m2v", true},
        {"web.webm", true},
        {"pic.mxf", true},
        {"PIC.MXF", true},
        {"cut.mkv", true},
        {"old.avi", true},
        {"pic.mp4", true},
        {"pic.m4v", true},
        {"mix.wav", false},
        {"turnover.aaf", false},
        {"notes.txt", false},
    };
    for (const Row& row : rows) EXPECT_EQ(offers(patterns, QString::fromUtf8(row.name)), row.offered) << row.name;
}

} // namespace
} // namespace turnvale
