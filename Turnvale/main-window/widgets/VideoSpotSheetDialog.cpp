/*
 * Builds the spot sheet's widgets from a model it owns and keeps them in step with that model.
 * Typing and the sequence-start button change the model first, then refresh() redraws the offset,
 * the warning and the Spot button from it, so no timeline rule lives here. The sheet ends through
 * the Spot handler or reject(), which share finished_ so that only one of the model's two actions
 * runs, and only once. A helper also words the alert for removing a video.
 */
#include "Turnvale/main-window/widgets/VideoSpotSheetDialog.h"

#include "Turnvale/main-window/widgets/SheetText.h"
#include "Turnvale/timeline-view/TimelineViewColours.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace turnvale {

// Only the last path component is shown: /media/cut3.mov gives Remove “cut3.mov”?
QString removeVideoAlertTitle(const std::optional<VideoLoadedState>& loadedVideo)
{
    const QString name = loadedVideo ? QString::fromStdString(loadedVideo->url.filename().string())
                                     : QStringLiteral("reference video");
    return QStringLiteral("Remove \u201C") + name + QStringLiteral("\u201D?");
}

namespace {

constexpr int kSheetWidth = 380;
constexpr int kPadding = 20;

} // namespace

// The model is taken by value, so edits stay in the sheet's own copy; read them back through
// model().
VideoSpotSheetDialog::VideoSpotSheetDialog(VideoSpotSheetModel model, QWidget* parent)
    : QDialog(parent)
    , model_(std::move(model))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromLatin1(VideoSpotSheetModel::title));
    setFixedWidth(kSheetWidth);
    const bool dark = isDarkAppearance();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(14);

    // The title and the file's name, cut in the middle to one line.
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    header->addWidget(
        sheetLabel(QString::fromLatin1(VideoSpotSheetModel::title), SheetTextStyle::headline, false, this));
    const QString fileName = QString::fromStdString(model_.fileName());
    auto* file = sheetLabel(QString(), SheetTextStyle::subheadline, true, this);
    // The room for the name is the fixed width less both paddings, 380 - 2 * 20 = 340 pixels. The
    // tooltip keeps the full name.
    file->setText(file->fontMetrics().elidedText(fileName, Qt::ElideMiddle, kSheetWidth - 2 * kPadding));
    file->setToolTip(fileName);
    header->addWidget(file);
    layout->addLayout(header);
    if (const auto summary = model_.sourceSummary()) {
        auto* label = sheetLabel(QString::fromStdString(*summary), SheetTextStyle::caption, true, this);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addWidget(sheetDivider(this));

    // The entry, then where its value came from.
    auto* entrySection = new QVBoxLayout;
    entrySection->setSpacing(6);
    entrySection->addWidget(
        sheetLabel(QString::fromLatin1(VideoSpotSheetModel::entryLabel), SheetTextStyle::subheadline, false, this));
    auto* entryRow = new QHBoxLayout;
    entryRow->setSpacing(8);
    entry_ = new QLineEdit(QString::fromStdString(model_.tcText()), this);
    entry_->setPlaceholderText(QString::fromLatin1(VideoSpotSheetModel::entryPlaceholder));
    entry_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    entry_->setFixedWidth(140);
    entryRow->addWidget(entry_);
    sequenceStart_ = new QPushButton(QStringLiteral("Sequence Start"), this);
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // then take Enter away from Spot.
    sequenceStart_->setAutoDefault(false);
    sequenceStart_->setFlat(true); // a link, not a button
    sequenceStart_->setCursor(Qt::PointingHandCursor);
    QPalette link = sequenceStart_->palette();
    link.setColor(QPalette::ButtonText, link.color(QPalette::Link));
    sequenceStart_->setPalette(link);
    entryRow->addWidget(sequenceStart_);
    entryRow->addStretch(1);
    entrySection->addLayout(entryRow);
    // Without a note no label is made and note_ stays null, so callers of noteLabel() must check
    // it. The text is set once and does not follow later edits.
    if (const std::string note = model_.sourceNote(); !note.empty()) {
        note_ = sheetLabel(QString::fromStdString(note), SheetTextStyle::caption, true, this);
        note_->setWordWrap(true);
        entrySection->addWidget(note_);
    }
    layout->addLayout(entrySection);

    auto* offsetRow = new QHBoxLayout;
    offsetRow->addWidget(sheetLabel(QStringLiteral("Sync offset"), SheetTextStyle::caption, true, this));
    offsetRow->addStretch(1);
    offset_ = sheetLabel(QString(), SheetTextStyle::caption, false, this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size; taking the caption's keeps both halves of the
    // row matched.
    mono.setPointSizeF(offset_->font().pointSizeF());
    offset_->setFont(mono);
    offsetRow->addWidget(offset_);
    layout->addLayout(offsetRow);
    // Must be read before the first refresh(), which may already paint the label red; that red
    // would then be kept as the normal colour.
    offsetColour_ = offset_->palette().color(QPalette::WindowText);
    invalidColour_ = roleColour(ColourRole::red, dark);

    warning_ = sheetLabel(QString::fromUtf8(VideoSpotSheetModel::outsideWarning), SheetTextStyle::caption, false, this);
    warning_->setWordWrap(true);
    setLabelColour(*warning_, roleColour(ColourRole::orange, dark));
    layout->addWidget(warning_);
    layout->addWidget(sheetDivider(this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    spot_ = new QPushButton(QStringLiteral("Spot"), this);
    spot_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(spot_);
    layout->addLayout(buttons);

    // textEdited fires for the user's typing only, so the setText() in the sequence-start handler
    // does not feed back into setTCText().
    connect(entry_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setTCText(text.toStdString());
        refresh();
    });
    connect(sequenceStart_, &QPushButton::clicked, this, [this] {
        model_.useSequenceStart();
        entry_->setText(QString::fromStdString(model_.tcText()));
        refresh();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(spot_, &QPushButton::clicked, this, [this] {
        if (!model_.canSpot())
            return;
        // Set before the action runs, so a reject() reached from inside it cannot also cancel the
        // model.
        finished_ = true;
        model_.spotAction();
        accept();
    });
    // Needs every widget above to exist: it fills the empty offset label and sets the first state
    // of the warning and Spot.
    refresh();
}

QString VideoSpotSheetDialog::offsetText() const { return offset_->text(); }
// isHidden() reads the label's own flag, so the answer holds even before the sheet is on screen,
// when isVisible() would be false.
bool VideoSpotSheetDialog::warningShown() const { return !warning_->isHidden(); }

// The colour now on the label, which is the invalid one while the entry does not read, unlike the
// stored offsetColour_.
QColor VideoSpotSheetDialog::offsetColour() const { return offset_->palette().color(QPalette::WindowText); }

void VideoSpotSheetDialog::refresh()
{
    offset_->setText(QString::fromStdString(model_.offsetText()));
    setLabelColour(*offset_, model_.offsetIsInvalid() ? invalidColour_ : offsetColour_);
    // Equal values mean the label is in the wrong state: hidden (true) while outside (true) must
    // show it. Otherwise nothing is resized on a keystroke.
    if (warning_->isHidden() == model_.isOutsideTimeline()) {
        warning_->setVisible(model_.isOutsideTimeline());
        adjustSize(); // the sheet grows and shrinks with its warning
    }
    spot_->setEnabled(model_.canSpot());
}

void VideoSpotSheetDialog::reject()
{
    if (!finished_) {
        finished_ = true;
        model_.cancelAction();
    }
    QDialog::reject();
}

} // namespace turnvale
