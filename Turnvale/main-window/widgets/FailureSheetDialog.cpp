/*
 * Builds a window-modal sheet that shows a failure's title, message and optional suggestion, with
 * a foldable diagnostic that can be copied. The sheet object supplies the texts and keeps the
 * details state; the dialog passes on toggling, copying and dismissal. The width is fixed, and the
 * height is computed again from the wrapped text whenever the details open or close. Closing goes
 * through done, which tells the sheet once before the dialog ends.
 */
#include "Turnvale/main-window/widgets/FailureSheetDialog.h"

#include "Turnvale/export/widgets/ExportSheetColours.h"
#include "Turnvale/export/widgets/GlyphPixmap.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace turnvale {

namespace {

// Lets the sheet copy through the Clipboard interface while the text goes to Qt's application
// clipboard. It holds no state, so one can be made for each use.
class SystemClipboard final : public Clipboard {
public:
    void clear() override { QApplication::clipboard()->clear(); }
    void setText(const std::string& text) override { QApplication::clipboard()->setText(QString::fromStdString(text)); }
};

QLabel* wrappedLabel(const std::string& text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromStdString(text), parent);
    // Wrapping makes a label's height depend on its width, which is why the dialog is sized by
    // heightForWidth.
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText); // file names must never be read as markup
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The text styles relative to the body font, taken as 13 points: callout 12,
// caption 10, small controls 11.
void scaleFont(QWidget* widget, qreal factor)
{
    // Scales whatever font the widget has now, so a second call would scale it again. The font
    // must be sized in points, as Qt reports -1 for one sized in pixels. A 13 point font with
    // 12/13 gives 12.
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    widget->setFont(font);
}

} // namespace

FailureSheetDialog::FailureSheetDialog(FailureSheet sheet, QWidget* parent)
    : QDialog(parent)
    , sheet_(std::move(sheet))
{
    // Blocks input to the parent window while the sheet is up, not to the application's unrelated
    // windows.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromStdString(sheet_.title()));
    setAccessibleName(QString::fromStdString(sheet_.accessibilityLabel()));
    setFixedWidth(FailureSheet::width);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(FailureSheet::padding, FailureSheet::padding, FailureSheet::padding,
                               FailureSheet::padding);
    layout->setSpacing(FailureSheet::spacing);

    // The symbol beside the stack of texts, both held at the top.
    auto* header = new QHBoxLayout;
    header->setSpacing(FailureSheet::spacing);
    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("warningSymbol"));
    symbol_->setPixmap(glyphPixmap(Glyph::warning, kExportOrange, FailureSheet::symbolSize));
    symbol_->setFixedSize(FailureSheet::symbolSize, FailureSheet::symbolSize);
    symbol_->setFocusPolicy(Qt::NoFocus);
    header->addWidget(symbol_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(FailureSheet::textSpacing);
    title_ = wrappedLabel(sheet_.title(), this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    texts->addWidget(title_);
    message_ = wrappedLabel(sheet_.message(), this);
    texts->addWidget(message_);
    // The label is made only when there is a suggestion, so no empty row or spacing is left
    // without one.
    if (sheet_.suggestion()) {
        suggestion_ = wrappedLabel(*sheet_.suggestion(), this);
        scaleFont(suggestion_, 12.0 / 13.0);
        QPalette pal = suggestion_->palette();
        QColor secondary = pal.color(QPalette::WindowText);
        // Fades the palette's own text colour instead of setting a fixed one, so the result suits
        // light and dark palettes alike.
        secondary.setAlphaF(0.65f);
        pal.setColor(QPalette::WindowText, secondary);
        suggestion_->setPalette(pal);
        texts->addWidget(suggestion_);
    }
    // Height the row has beyond the texts stays below them, never between.
    texts->addStretch(1);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    // The details widgets are created only here, so later code must test their pointers first.
    // This check also stands before the unguarded read of the diagnostic below.
    if (sheet_.hasDetails()) {
        auto* disclosure = new QVBoxLayout;
        disclosure->setSpacing(0);
        detailsToggle_ = new QToolButton(this);
        detailsToggle_->setText(QString::fromLatin1(FailureSheet::detailsLabel));
        detailsToggle_->setAccessibleName(QString::fromLatin1(FailureSheet::detailsLabel));
        scaleFont(detailsToggle_, 12.0 / 13.0);
        detailsToggle_->setCheckable(true);
        detailsToggle_->setChecked(false);
        detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        detailsToggle_->setArrowType(Qt::RightArrow);
        detailsToggle_->setAutoRaise(true);
        disclosure->addWidget(detailsToggle_, 0, Qt::AlignLeft);

        // What the disclosure shows: the diagnostic, and Copy Details at its
        // trailing edge below it.
        detailsContent_ = new QWidget(this);
        auto* content = new QVBoxLayout(detailsContent_);
        // With no side margins the text box gets the sheet's full inner width, the width
        // fitToContent measures with.
        content->setContentsMargins(0, FailureSheet::detailsTopPadding, 0, 0);
        content->setSpacing(FailureSheet::detailsSpacing);
        details_ = new QTextEdit(detailsContent_);
        details_->setReadOnly(true);
        details_->setAcceptRichText(false);
        details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont caption = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Based on the dialog's font size and not the fixed font's own, so the diagnostic keeps
        // its proportion to the other texts: 13 points give 10.
        caption.setPointSizeF(font().pointSizeF() * 10.0 / 13.0);
        details_->setFont(caption);
        details_->setFrameShape(QFrame::NoFrame);
        // The measuring document in fitToContent uses the same margin; if the two differed, the
        // box would come out too tall or too short.
        details_->document()->setDocumentMargin(FailureSheet::detailsTextPadding);
        // Set as plain text, so angle brackets in a diagnostic show as they are.
        details_->setPlainText(QString::fromStdString(*sheet_.failure().diagnostic));
        details_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        details_->setStyleSheet(QStringLiteral("QTextEdit { background: palette(base); border-radius: %1px; }")
                                    .arg(FailureSheet::detailsCornerRadius));
        content->addWidget(details_);
        copy_ = new QPushButton(QString::fromLatin1(FailureSheet::copyDetailsLabel), detailsContent_);
        // Push buttons in a dialog are auto-default, so with the focus here Return would copy
        // instead of pressing OK.
        copy_->setAutoDefault(false);
        scaleFont(copy_, 11.0 / 13.0);
        connect(copy_, &QPushButton::clicked, this, [this] {
            SystemClipboard clipboard;
            sheet_.copyDetails(clipboard);
        });
        content->addWidget(copy_, 0, Qt::AlignRight);
        // Hidden before the first fit, so the sheet opens at its folded height: a hidden widget
        // takes no room in the layout.
        detailsContent_->setVisible(false);
        disclosure->addWidget(detailsContent_);
        layout->addLayout(disclosure);

        connect(detailsToggle_, &QToolButton::toggled, this, [this](bool shown) {
            // The sheet is told first because the visibility below is read back from it. Fitting
            // comes last, as the height depends on what is visible by then.
            sheet_.setShowsDetails(shown);
            detailsToggle_->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
            detailsContent_->setVisible(sheet_.showsDetails());
            fitToContent();
        });
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(QString::fromLatin1(FailureSheet::okLabel), this);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok_);
    layout->addLayout(buttons);
    // Needs the complete layout, so it follows the last widget added.
    fitToContent();
}

QSize FailureSheetDialog::sizeHint() const
{
    // The wrapped texts' height at the sheet's own width: the layout's own
    // hint guesses a narrower width, taller, and the surplus spread as gaps.
    return {FailureSheet::width, heightForWidth(FailureSheet::width)};
}

void FailureSheetDialog::fitToContent()
{
    if (details_) {
        // As tall as the text at the sheet's width, scrolling beyond the
        // maximum. Measured apart: the box lays its own document out at
        // whatever width it has at the moment, a sliver before it is shown.
        QTextDocument text;
        text.setDefaultFont(details_->font());
        text.setDocumentMargin(FailureSheet::detailsTextPadding);
        text.setPlainText(details_->toPlainText());
        // The inner width of the sheet, where the text will wrap once shown.
        text.setTextWidth(FailureSheet::width - 2 * FailureSheet::padding);
        // Rounded up, since a box a fraction of a pixel too short would have to scroll.
        const auto height = static_cast<int>(std::ceil(text.size().height()));
        details_->setFixedHeight(std::min(height, FailureSheet::detailsMaximumHeight));
    }
    // Brings the layout up to date first, so the box height and visibility just set count in the
    // height asked for next.
    layout()->activate();
    setFixedHeight(heightForWidth(FailureSheet::width));
}

// isVisible also needs the dialog itself to be on screen, so this is false before it is shown,
// even with the details unfolded.
bool FailureSheetDialog::detailsShown() const { return detailsContent_ != nullptr && detailsContent_->isVisible(); }

void FailureSheetDialog::done(int result)
{
    // OK, Return and Esc all end here; the presenter clears its failure once.
    if (!dismissed_) {
        // Set before the call, so that a dismissal leading back here does not tell the sheet
        // again.
        dismissed_ = true;
        sheet_.dismiss();
    }
    // Comes after the sheet has been told, so whoever listens for the dialog's finished signal
    // finds the dismissal already made.
    QDialog::done(result);
}

} // namespace turnvale
