/*
 * Builds a fixed-width dialog once and lets setValues repaint it as often as the export reports
 * progress. Cancel, Escape and the window's close all end in reject, which calls onCancel and
 * leaves the dialog open, so the owner has to close it.
 */
#include "Turnvale/export/widgets/ExportProgressSheet.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace turnvale {

ExportProgressSheet::ExportProgressSheet(QWidget* parent) : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    title_ = new QLabel(this);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    detail_ = new QLabel(this);
    QFont caption = detail_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    detail_->setFont(caption);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel_);
    layout->addWidget(title_);
    layout->addWidget(bar_);
    layout->addWidget(detail_);
    layout->addLayout(row);
    setValues({}, {}, std::nullopt);
}

void ExportProgressSheet::setValues(const std::string& title, const std::string& detail, std::optional<double> fraction)
{
    title_->setText(QString::fromStdString(title));
    setWindowTitle(title_->text());
    fullDetail_ = QString::fromStdString(detail);
    // One line, cut in the middle so both ends of a file name stay readable.
    const int width = 380 - 40;
    // The width is the sheet's 380 less the two 20-pixel margins; the tooltip keeps the uncut
    // text.
    detail_->setText(QFontMetrics(detail_->font()).elidedText(fullDetail_, Qt::ElideMiddle, width));
    detail_->setToolTip(fullDetail_);
    if (!fraction) {
        // Qt draws a range of 0 to 0 as a busy bar without a position.
        bar_->setRange(0, 0);
    } else {
        bar_->setRange(0, barSteps);
        // Clamping keeps the value in range: 1.2 fills the bar, and 0.4567 gives 457 of 1000
        // steps.
        bar_->setValue(static_cast<int>(std::lround(std::clamp(*fraction, 0.0, 1.0) * barSteps)));
    }
}

void ExportProgressSheet::reject()
{
    if (onCancel)
        onCancel();
}

} // namespace turnvale
