/*
 * Builds a popup form around its own copy of a TCOverlayPrefsModel and keeps the two in step. An
 * edit goes from a control's signal to a model setter and, where other parts of the form depend on
 * it, on to a refresh that writes the model back into the controls. A flag shared by the refresh
 * and the signal handlers keeps that write-back from being taken for another edit.
 */
#include "Turnvale/main-window/widgets/TCOverlayPrefsPopover.h"

#include "Turnvale/main-window/widgets/SheetText.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace turnvale {

namespace {

// Sliders count in thousandths of their range.
constexpr int kSteps = 1000;

// Maps low..high to 0..1000 and rounds to the nearest step: 0.25 in a range of 0 to 1 is step 250.
// `high` must differ from `low`.
int toSteps(double value, double low, double high)
{
    return static_cast<int>(std::lround((value - low) / (high - low) * kSteps));
}

// The inverse of toSteps(), exact to a thousandth of the range. Showing a finer value on a slider
// does not round the model, since only a move of the slider writes back.
double fromSteps(int steps, double low, double high)
{
    return low + (high - low) * static_cast<double>(steps) / kSteps;
}

QColor toQColor(const OverlayColor& c)
{
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.alpha));
}

// Converts to RGB first, whatever colour model the QColor uses.
OverlayColor fromQColor(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return OverlayColor {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

// The style sheet takes whole channels from 0 to 255, so the colour goes through QColor, which
// holds both forms.
void paintSwatch(QPushButton* button, const OverlayColor& colour)
{
    const QColor swatch = toQColor(colour);
    button->setStyleSheet(QStringLiteral("background-color: rgba(%1,%2,%3,%4);")
                              .arg(swatch.red())
                              .arg(swatch.green())
                              .arg(swatch.blue())
                              .arg(swatch.alpha()));
}

QSlider* slider(QWidget* parent)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(0, kSteps);
    return s;
}

} // namespace

TCOverlayPrefsPopover::TCOverlayPrefsPopover(TCOverlayPrefsModel model, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , model_(std::move(model))
{
    // Closing deletes the form, so a plain pointer to it dangles afterwards; a holder needs a
    // guarded pointer or the destroyed signal.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(260);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* title = new QLabel(QString::fromLatin1(TCOverlayPrefsModel::title), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    show_ = new QCheckBox(QStringLiteral("Show window-burn"), this);
    layout->addWidget(show_);
    layout->addWidget(sheetDivider(this));

    // Puts a label close above its slider. The nested layout belongs to the outer one, while the
    // widgets are children of the popup.
    const auto row = [&](QLabel* label, QSlider* s) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(label);
        box->addWidget(s);
        layout->addLayout(box);
    };
    posX_ = slider(this);
    row(sheetLabel(QStringLiteral("Left \u2013 Right"), SheetTextStyle::caption, true, this), posX_);
    posY_ = slider(this);
    row(sheetLabel(QStringLiteral("Up \u2013 Down"), SheetTextStyle::caption, true, this), posY_);
    size_ = slider(this);
    sizeLabel_ = sheetLabel(QString(), SheetTextStyle::caption, true, this);
    row(sizeLabel_, size_);
    layout->addWidget(sheetDivider(this));

    textColor_ = new QPushButton(QStringLiteral("Text color"), this);
    layout->addWidget(textColor_);
    box_ = new QCheckBox(QStringLiteral("Background box"), this);
    layout->addWidget(box_);
    boxColor_ = new QPushButton(QStringLiteral("Box color"), this);
    layout->addWidget(boxColor_);
    auto* fontRow = new QHBoxLayout;
    fontRow->addWidget(new QLabel(QStringLiteral("Font"), this));
    font_ = new QComboBox(this);
    // The name is stored as the item's data as well as its text; refresh() and the font handler go
    // by the data.
    for (const std::string& name : model_.fontChoices())
        font_->addItem(QString::fromStdString(name), QString::fromStdString(name));
    fontRow->addWidget(font_, 1);
    layout->addLayout(fontRow);

    refresh();
    // Opening reports nothing; each edit reports at once.
    connect(show_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) {
            model_.setEnabled(on);
            refresh();
        }
    });
    // Neither position slider refreshes the form, as nothing else in it shows the position.
    connect(posX_, &QSlider::valueChanged, this, [this](int v) {
        if (!refreshing_)
            model_.setPosX(fromSteps(v, 0, 1));
    });
    connect(posY_, &QSlider::valueChanged, this, [this](int v) {
        if (!refreshing_)
            model_.setPosY(fromSteps(v, 0, 1));
    });
    connect(size_, &QSlider::valueChanged, this, [this](int v) {
        if (refreshing_)
            return;
        // The refresh brings the size label up to date. It also sets this slider again, at the
        // same step if the model kept the value.
        model_.setSizeFraction(fromSteps(v, TCOverlayPrefsModel::minimumSize, TCOverlayPrefsModel::maximumSize));
        refresh();
    });
    connect(textColor_, &QPushButton::clicked, this, [this] { pickColor(false); });
    // Needs the refresh because the Box color button is shown or hidden with this choice.
    connect(box_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) {
            model_.setBoxEnabled(on);
            refresh();
        }
    });
    connect(boxColor_, &QPushButton::clicked, this, [this] { pickColor(true); });
    // activated comes only from a choice by the user, not from setCurrentIndex(), so the flag is
    // not tested here.
    connect(font_, &QComboBox::activated, this, [this](int index) {
        model_.setFontName(font_->itemData(index).toString().toStdString());
    });
}

// Writes the whole model into the controls. The setters emit the same signals as a user's edit, so
// the flag has to be up before the first of them and down only after the last.
void TCOverlayPrefsPopover::refresh()
{
    refreshing_ = true;
    const TCOverlayConfig& config = model_.config();
    show_->setChecked(config.enabled);
    posX_->setValue(toSteps(config.posX, 0, 1));
    posY_->setValue(toSteps(config.posY, 0, 1));
    size_->setValue(toSteps(config.sizeFraction, TCOverlayPrefsModel::minimumSize, TCOverlayPrefsModel::maximumSize));
    sizeLabel_->setText(QString::fromStdString(model_.sizeLabel()));
    paintSwatch(textColor_, model_.textColor());
    box_->setChecked(config.boxEnabled);
    boxColor_->setVisible(model_.showsBoxColor());
    paintSwatch(boxColor_, model_.boxColor());
    // A font name that is not in the list gives -1, which leaves the picker with nothing selected.
    const int font = font_->findData(QString::fromStdString(config.fontName));
    font_->setCurrentIndex(font);
    refreshing_ = false;
}

void TCOverlayPrefsPopover::pickColor(bool box)
{
    const OverlayColor current = box ? model_.boxColor() : model_.textColor();
    const QColor picked = QColorDialog::getColor(toQColor(current), this,
                                                 box ? QStringLiteral("Box color") : QStringLiteral("Text color"),
                                                 QColorDialog::ShowAlphaChannel);
    // A cancelled dialog returns an invalid colour; the model then stays as it is and reports
    // nothing.
    if (!picked.isValid())
        return;
    if (box)
        model_.setBoxColor(fromQColor(picked));
    else
        model_.setTextColor(fromQColor(picked));
    refresh();
}

} // namespace turnvale
