#include "Turnvale/main-window/widgets/VideoSpotSheetDialog.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace turnvale {

QString removeVideoAlertTitle(const std::optional<VideoLoadedState>& loadedVideo)
{
    const QString name = loadedVideo ? QString::fromStdString(loadedVideo->url.filename().string())
                                     : QStringLiteral("reference video");
    return QStringLiteral("Remove \u201C") + name + QStringLiteral("\u201D?");
}

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // file names are never markup
    label->setWordWrap(true);
    return label;
}

} // namespace

VideoSpotSheetDialog::VideoSpotSheetDialog(VideoSpotSheetModel model, QWidget* parent)
    : QDialog(parent)
    , model_(std::move(model))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QString::fromLatin1(VideoSpotSheetModel::title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* title = plainLabel(QString::fromLatin1(VideoSpotSheetModel::title), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addWidget(plainLabel(QString::fromStdString(model_.fileName()), this));
    if (const auto summary = model_.sourceSummary())
        layout->addWidget(plainLabel(QString::fromStdString(*summary), this));
    if (const std::string note = model_.sourceNote(); !note.empty())
        layout->addWidget(plainLabel(QString::fromStdString(note), this));

    auto* form = new QFormLayout;
    entry_ = new QLineEdit(QString::fromStdString(model_.tcText()), this);
    entry_->setPlaceholderText(QString::fromLatin1(VideoSpotSheetModel::entryPlaceholder));
    entry_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* entryRow = new QHBoxLayout;
    entryRow->addWidget(entry_, 1);
    sequenceStart_ = new QPushButton(QStringLiteral("Sequence Start"), this);
    sequenceStart_->setAutoDefault(false);
    entryRow->addWidget(sequenceStart_);
    form->addRow(QString::fromLatin1(VideoSpotSheetModel::entryLabel), entryRow);
    offset_ = plainLabel(QString(), this);
    form->addRow(QStringLiteral("Offset"), offset_);
    layout->addLayout(form);
    warning_ = plainLabel(QString::fromUtf8(VideoSpotSheetModel::outsideWarning), this);
    layout->addWidget(warning_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    spot_ = new QPushButton(QStringLiteral("Spot"), this);
    spot_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(spot_);
    layout->addLayout(buttons);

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
        finished_ = true;
        model_.spotAction();
        accept();
    });
    refresh();
}

QString VideoSpotSheetDialog::offsetText() const { return offset_->text(); }
bool VideoSpotSheetDialog::warningShown() const { return !warning_->isHidden(); }

void VideoSpotSheetDialog::refresh()
{
    offset_->setText(QString::fromStdString(model_.offsetText()));
    warning_->setVisible(model_.isOutsideTimeline());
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
