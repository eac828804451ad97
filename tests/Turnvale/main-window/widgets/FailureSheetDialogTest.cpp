/*
 * Checks the failure dialog by showing it, measuring its children in the dialog's coordinates and
 * clicking its buttons. The expected positions form a chain: each widget is placed from the bottom
 * edge of the one above it, and the dialog's height from the OK button, so the spacing constants
 * are tested without fixed pixel positions. A diagnostic in the failure brings a Details toggle, a
 * text view and a copy button; without one the dialog goes straight from the texts to OK. Each
 * test makes the application first, since Qt widgets can't exist without it, and shows the dialog
 * before measuring, so that its layout has run.
 */
#include "Turnvale/main-window/widgets/FailureSheetDialog.h"

#include "Turnvale/export/widgets/ExportSheetColours.h"

#include "tests/Turnvale/main-window/widgets/WidgetTestSupport.h"

#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace turnvale {
namespace {

// Where a child sits in the dialog's coordinates.
QRect placedInSheet(const QWidget* child, const QWidget* dialog)
{
    // mapTo needs the dialog to be an ancestor of the child, but not its direct parent, so
    // children inside nested containers are measured the same way.
    return QRect(child->mapTo(dialog, QPoint(0, 0)), child->size());
}

// Without the diagnostic the failure still has its suggestion, so the two variants differ only in
// whether the Details part exists.
UserFacingFailure sheetFailure(bool withDiagnostic)
{
    UserFacingFailure value = UserFacingFailure::openFailed("/x/Reel 1.aaf", "Permission denied");
    if (!withDiagnostic)
        value.diagnostic.reset();
    return value;
}

TEST(FailureSheetDialogTest, SymbolStandsBesideTheTextsAndEverySpacingHolds)
{
    testing_widgets::application();
    FailureSheetDialog dialog(FailureSheet(sheetFailure(true), {}));
    dialog.show();
    EXPECT_EQ(dialog.width(), FailureSheet::width);

    const QRect symbol = placedInSheet(dialog.warningSymbol(), &dialog);
    const QRect title = placedInSheet(dialog.titleLabel(), &dialog);
    const QRect message = placedInSheet(dialog.messageLabel(), &dialog);
    const QRect suggestion = placedInSheet(dialog.suggestionLabel(), &dialog);
    EXPECT_EQ(symbol.topLeft(), QPoint(FailureSheet::padding, FailureSheet::padding));
    EXPECT_EQ(symbol.size(), QSize(FailureSheet::symbolSize, FailureSheet::symbolSize));
    // QRect's right() and bottom() name the last pixel inside: a box at 0 that is 10 wide has
    // right() 9. Hence the + 1 before a gap is added here and below, and the - 1 where an edge is
    // measured from the sheet's width.
    EXPECT_EQ(title.left(), symbol.right() + 1 + FailureSheet::spacing);
    EXPECT_EQ(title.top(), symbol.top());
    EXPECT_EQ(message.left(), title.left());
    EXPECT_EQ(message.top(), title.bottom() + 1 + FailureSheet::textSpacing);
    EXPECT_EQ(suggestion.top(), message.bottom() + 1 + FailureSheet::textSpacing);
    EXPECT_EQ(suggestion.right(), FailureSheet::width - FailureSheet::padding - 1);
    // The texts wrap inside the sheet rather than widen it.
    EXPECT_GT(suggestion.height(), dialog.suggestionLabel()->fontMetrics().height());

    // The symbol is an orange triangle: its middle near the base is orange.
    const QImage image = dialog.warningSymbol()->grab().toImage();
    // Taken as fractions of the grabbed image, so the point holds at any device pixel ratio. At
    // nine tenths of the height a triangle filling the image spans from about 5% to 95% of its
    // width, so a fifth of the way across is inside it.
    const QColor base = image.pixelColor(image.width() / 5, image.height() * 9 / 10);
    EXPECT_TRUE(testing_widgets::near(base, kExportOrange, 8)) << base.name().toStdString();

    // The toggle starts at the sheet's padding, under the symbol, and not at the texts' indented
    // left edge.
    const QRect toggle = placedInSheet(dialog.detailsToggle(), &dialog);
    EXPECT_EQ(toggle.top(), suggestion.bottom() + 1 + FailureSheet::spacing);
    EXPECT_EQ(toggle.left(), FailureSheet::padding);
    const QRect ok = placedInSheet(dialog.okButton(), &dialog);
    EXPECT_EQ(ok.top(), toggle.bottom() + 1 + FailureSheet::spacing);
    EXPECT_EQ(ok.right(), FailureSheet::width - FailureSheet::padding - 1);
    EXPECT_EQ(dialog.height(), ok.bottom() + 1 + FailureSheet::padding);
}

// The texts of failures as the program builds them, short and long, with
// and without a suggestion and a diagnostic.
std::vector<UserFacingFailure> failuresOfEveryLength()
{
    // The mix must keep failures without a diagnostic and without a suggestion, as the spacing
    // test branches on both.
    std::vector<UserFacingFailure> failures;
    failures.push_back(UserFacingFailure::openFailed("/x/broken.aaf", "not a compound file: signature mismatch"));
    failures.push_back(sheetFailure(true));
    failures.push_back(sheetFailure(false));
    failures.push_back(UserFacingFailure::openFailed("/x/Reel 2.aaf", "no timeline in this file")); // no suggestion
    UserFacingFailure shortTexts = sheetFailure(true);
    shortTexts.message = "This isn’t an AAF file.";
    shortTexts.suggestion = "Check what you exported.";
    failures.push_back(shortTexts);
    UserFacingFailure longTexts = sheetFailure(true);
    longTexts.title = "Couldn’t open “A reel with a very long name that wraps onto a second line.aaf”";
    longTexts.message = "This file can’t be found. " + longTexts.message
        + " It may have been moved, renamed or deleted while the program was reading it, and the folder it was in "
          "is gone too.";
    failures.push_back(longTexts);
    return failures;
}

// Title, message and suggestion stand 6 apart, each as tall as its wrapped
// text, however the Details disclosure is set: as shown, opened, closed again.
TEST(FailureSheetDialogTest, TheTextsStandSixApartWithDetailsClosedOrOpen)
{
    testing_widgets::application();
    for (const UserFacingFailure& failure : failuresOfEveryLength()) {
        SCOPED_TRACE(failure.title + " / " + failure.message);
        FailureSheetDialog dialog(FailureSheet(failure, {}));
        dialog.show();
        // A failure without a toggle has one state to check. With one, state 0 is closed, the
        // first click opens it as state 1, and the second closes it as state 2.
        const int states = dialog.detailsToggle() ? 3 : 1;
        for (int state = 0; state < states; ++state) {
            SCOPED_TRACE(state);
            if (state > 0)
                dialog.detailsToggle()->click();
            ASSERT_EQ(dialog.detailsShown(), state == 1);
            std::vector<const QLabel*> texts{dialog.titleLabel(), dialog.messageLabel()};
            if (dialog.suggestionLabel())
                texts.push_back(dialog.suggestionLabel());
            EXPECT_EQ(placedInSheet(texts.front(), &dialog).top(), FailureSheet::padding);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                // The height must be exactly what the text needs at the width it was given: a
                // layout that shared spare height among the labels, or cut a wrapped line, fails
                // here.
                EXPECT_EQ(texts[i]->height(), texts[i]->heightForWidth(texts[i]->width()))
                    << texts[i]->text().toStdString();
                if (i > 0) {
                    EXPECT_EQ(
                        placedInSheet(texts[i], &dialog).top() - placedInSheet(texts[i - 1], &dialog).bottom() - 1,
                        FailureSheet::textSpacing);
                }
            }
            // The first widget under the texts is the toggle if there is one, otherwise OK. The
            // cast gives both branches of the conditional one type.
            const QWidget* below =
                dialog.detailsToggle() ? static_cast<const QWidget*>(dialog.detailsToggle()) : dialog.okButton();
            EXPECT_EQ(placedInSheet(below, &dialog).top(),
                placedInSheet(texts.back(), &dialog).bottom() + 1 + FailureSheet::spacing);
            // Checked in every state, so the dialog must grow when the details open and shrink
            // back when they close.
            EXPECT_EQ(dialog.height(), placedInSheet(dialog.okButton(), &dialog).bottom() + 1 + FailureSheet::padding);
        }
    }
}

TEST(FailureSheetDialogTest, CopyDetailsLivesInsideTheDisclosure)
{
    testing_widgets::application();
    FailureSheetDialog dialog(FailureSheet(sheetFailure(true), {}));
    dialog.show();
    // The button exists while the disclosure is closed and is only hidden, unlike in a dialog
    // without a diagnostic, where the pointer is null.
    ASSERT_NE(dialog.copyDetailsButton(), nullptr);
    EXPECT_FALSE(dialog.detailsShown());
    EXPECT_FALSE(dialog.copyDetailsButton()->isVisible());
    EXPECT_FALSE(dialog.detailsText()->isVisible());

    dialog.detailsToggle()->click();
    // Stops the test if the click didn't open the details, as the positions below mean nothing for
    // hidden widgets.
    ASSERT_TRUE(dialog.detailsShown());
    // The click must reach the sheet's own state too, not just the widgets' visibility.
    EXPECT_TRUE(dialog.sheet().showsDetails());
    EXPECT_TRUE(dialog.copyDetailsButton()->isVisible());
    const QRect toggle = placedInSheet(dialog.detailsToggle(), &dialog);
    const QRect text = placedInSheet(dialog.detailsText(), &dialog);
    const QRect copy = placedInSheet(dialog.copyDetailsButton(), &dialog);
    const QRect ok = placedInSheet(dialog.okButton(), &dialog);
    EXPECT_EQ(text.top(), toggle.bottom() + 1 + FailureSheet::detailsTopPadding);
    // One line of text: the scroll view is no taller than it needs.
    EXPECT_LT(text.height(), FailureSheet::detailsMaximumHeight / 2);
    EXPECT_EQ(text.left(), FailureSheet::padding);
    EXPECT_EQ(text.right(), FailureSheet::width - FailureSheet::padding - 1);
    // Copy Details: below the text, at its trailing edge, above the OK row.
    EXPECT_EQ(copy.top(), text.bottom() + 1 + FailureSheet::detailsSpacing);
    EXPECT_EQ(copy.right(), text.right());
    EXPECT_EQ(ok.top(), copy.bottom() + 1 + FailureSheet::spacing);
    EXPECT_EQ(dialog.height(), ok.bottom() + 1 + FailureSheet::padding);
    EXPECT_EQ(dialog.detailsText()->toPlainText(), QStringLiteral("Permission denied"));

    // A known text goes in first, so a copy button that does nothing can't pass on what the
    // clipboard held before.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    dialog.copyDetailsButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Permission denied"));

    // Closing hides the button again and gives its room back: the height is once more OK's bottom
    // edge plus the padding.
    dialog.detailsToggle()->click();
    EXPECT_FALSE(dialog.copyDetailsButton()->isVisible());
    EXPECT_EQ(dialog.height(), placedInSheet(dialog.okButton(), &dialog).bottom() + 1 + FailureSheet::padding);
}

TEST(FailureSheetDialogTest, ADiagnosticOfAFewLinesShowsWholeWithNoRoomToSpare)
{
    testing_widgets::application();
    UserFacingFailure value = sheetFailure(true);
    // Line breaks, an empty line and long lines together make the height depend on real text
    // layout, not on a count of newlines.
    value.diagnostic = "Couldn't parse this AAF.\nFile: /tmp/broken.aaf\nReason: openFailed(underlying: \"Invalid CFB "
                       "magic: [1, 3, 135, 212, 135, 87, 179, 181]\")\n\nRecorded while reading (1):\n"
                       "file.signature_invalid · CFB signature mismatch in the first 8 bytes · leading_hex=010387d4";
    FailureSheetDialog dialog(FailureSheet(value, {}));
    dialog.show();
    dialog.detailsToggle()->click();
    QTextEdit& text = *dialog.detailsText();
    // The text must have the full width between the paddings, with nothing lost to a frame or
    // scroll bar. A narrower viewport could wrap the lines differently, so the height check below
    // relies on this.
    ASSERT_EQ(text.viewport()->width(), FailureSheet::width - 2 * FailureSheet::padding);
    EXPECT_FALSE(text.verticalScrollBar()->isVisible());
    // The document's height can be fractional and is rounded up: 90.2 would need 91 pixels, as 90
    // would cut the last line.
    EXPECT_EQ(text.height(), static_cast<int>(std::ceil(text.document()->size().height())));
}

TEST(FailureSheetDialogTest, LongDetailsScrollWithinTheMaximumHeight)
{
    testing_widgets::application();
    UserFacingFailure value = sheetFailure(true);
    std::string lines;
    // Sixty lines need more than the maximum height, so the text view must stop at exactly that
    // height and the dialog with it.
    for (int i = 0; i < 60; ++i)
        lines += "diagnostic line\n";
    value.diagnostic = lines;
    FailureSheetDialog dialog(FailureSheet(value, {}));
    dialog.show();
    dialog.detailsToggle()->click();
    EXPECT_EQ(dialog.detailsText()->height(), FailureSheet::detailsMaximumHeight);
    EXPECT_EQ(dialog.height(), placedInSheet(dialog.okButton(), &dialog).bottom() + 1 + FailureSheet::padding);
}

TEST(FailureSheetDialogTest, NoDiagnosticMeansNoDisclosureAndNoCopy)
{
    testing_widgets::application();
    // Declared before the dialog, so the counter outlives the callback that holds a reference to
    // it.
    int dismissed = 0;
    FailureSheetDialog dialog(FailureSheet(sheetFailure(false), [&dismissed] { ++dismissed; }));
    dialog.show();
    // Without a diagnostic these accessors return null rather than a hidden widget, so callers
    // have to test them before use.
    EXPECT_EQ(dialog.detailsToggle(), nullptr);
    EXPECT_EQ(dialog.copyDetailsButton(), nullptr);
    // As the default button, OK answers the Enter key.
    EXPECT_TRUE(dialog.okButton()->isDefault());
    const QRect suggestion = placedInSheet(dialog.suggestionLabel(), &dialog);
    // OK moves up to the ordinary spacing below the suggestion, leaving no gap where the toggle
    // would stand.
    EXPECT_EQ(placedInSheet(dialog.okButton(), &dialog).top(), suggestion.bottom() + 1 + FailureSheet::spacing);
    dialog.okButton()->click();
    // One click must run the dismiss callback exactly once.
    EXPECT_EQ(dismissed, 1);
}

} // namespace
} // namespace turnvale
