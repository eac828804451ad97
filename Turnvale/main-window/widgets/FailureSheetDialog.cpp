#include "Turnvale/main-window/widgets/FailureSheetDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace turnvale {

namespace {

class SystemClipboard final : public Clipboard {
public:
    void clear() override { QApplication::clipboard()->clear(); }
    void setText(const std::string& text) override { QApplication::clipboard()->setText(QString::fromStdString(text)); }
};

QLabel* wrappedLabel(const std::string& text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText); // file names must never be read as markup
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

FailureSheetDialog::FailureSheetDialog(FailureSheet sheet, QWidget* parent)
    : QDialog(parent)
    , sheet_(std::move(sheet))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromStdString(sheet_.title()));
    setAccessibleName(QString::fromStdString(sheet_.accessibilityLabel()));
    setFixedWidth(FailureSheet::width);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(FailureSheet::padding, FailureSheet::padding, FailureSheet::padding,
                               FailureSheet::padding);
    layout->setSpacing(FailureSheet::spacing);

    auto* title = wrappedLabel(sheet_.title(), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addWidget(wrappedLabel(sheet_.message(), this));
    if (sheet_.suggestion()) {
        auto* suggestion = wrappedLabel(*sheet_.suggestion(), this);
        QPalette pal = suggestion->palette();
        QColor secondary = pal.color(QPalette::WindowText);
        secondary.setAlphaF(0.65f);
        pal.setColor(QPalette::WindowText, secondary);
        suggestion->setPalette(pal);
        layout->addWidget(suggestion);
    }

    if (sheet_.hasDetails()) {
        detailsToggle_ = new QToolButton(this);
        detailsToggle_->setText(QString::fromLatin1(FailureSheet::detailsLabel));
        detailsToggle_->setCheckable(true);
        detailsToggle_->setChecked(false);
        detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        detailsToggle_->setArrowType(Qt::RightArrow);
        detailsToggle_->setAutoRaise(true);
        layout->addWidget(detailsToggle_);
        details_ = new QPlainTextEdit(this);
        details_->setReadOnly(true);
        details_->setPlainText(QString::fromStdString(*sheet_.failure().diagnostic));
        details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        details_->setMaximumHeight(FailureSheet::detailsMaximumHeight);
        details_->setVisible(false);
        layout->addWidget(details_);
        connect(detailsToggle_, &QToolButton::toggled, this, [this](bool shown) {
            sheet_.setShowsDetails(shown);
            detailsToggle_->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
            details_->setVisible(sheet_.showsDetails());
            adjustSize();
        });
    }

    auto* buttons = new QHBoxLayout;
    if (sheet_.hasDetails()) {
        copy_ = new QPushButton(QString::fromLatin1(FailureSheet::copyDetailsLabel), this);
        copy_->setAutoDefault(false);
        connect(copy_, &QPushButton::clicked, this, [this] {
            SystemClipboard clipboard;
            sheet_.copyDetails(clipboard);
        });
        buttons->addWidget(copy_);
    }
    buttons->addStretch(1);
    ok_ = new QPushButton(QString::fromLatin1(FailureSheet::okLabel), this);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok_);
    layout->addLayout(buttons);
}

bool FailureSheetDialog::detailsShown() const { return details_ != nullptr && details_->isVisible(); }

void FailureSheetDialog::done(int result)
{
    // OK, Return and Esc all end here; the presenter clears its failure once.
    if (!dismissed_) {
        dismissed_ = true;
        sheet_.dismiss();
    }
    QDialog::done(result);
}

} // namespace turnvale
