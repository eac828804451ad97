/*
 * Draws the export sheet from ExportSheetModel and feeds the user's edits back into it. An edit
 * runs from the widget's signal to a model setter and then to refresh, which writes the model's
 * state back into the widgets; refreshing_ keeps those writes from being taken for new edits. The
 * audio controls are built once and updated in place, while the AAF rows and damage notices are
 * deleted and rebuilt at each refresh. Cancel, Escape and Export just call the owner's callbacks.
 */
#include "Turnvale/export/widgets/ExportSheet.h"
#include "Turnvale/export/widgets/ExportSheetColours.h"
#include "Turnvale/export/widgets/GlyphPixmap.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace turnvale {

namespace {

// The sheet's one width, and the padding on every edge.
constexpr int sheetWidth = 460;
constexpr int sheetPadding = 20;
// 460 - 2 × 20 = 420. The wrapped heights below are worked out from this width, so it has to agree
// with the root layout's margins.
constexpr int contentWidth = sheetWidth - 2 * sheetPadding;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Copies the placeholder colour into WindowText and leaves PlaceholderText as it was, so calling
// it again on the same label changes nothing.
void setSecondary(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
}

// Multiplies the current size, so a repeated call on one widget would keep shrinking or growing
// it. It also sets the weight outright: without the third argument a bold font turns regular.
void scaleFont(QWidget* widget, double factor, bool bold = false)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    widget->setFont(font);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* glyphLabel(Glyph glyph, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(glyph == Glyph::warning ? QStringLiteral("warningGlyph") : QStringLiteral("infoGlyph"));
    label->setPixmap(glyphPixmap(glyph, colour, 12));
    // Keeps the icon beside the first line when the text next to it wraps.
    label->setAlignment(Qt::AlignTop);
    return label;
}

// The height a wrapping label needs at a width; an empty label has none (Qt
// answers -1 for it).
int wrappedHeight(const QLabel& label, int width) { return std::max(0, label.heightForWidth(width)); }

// An icon and a wrapping caption in secondary colour.
QWidget* noteRow(Glyph icon, const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = new QLabel(text, row);
    // The constructor code for the audio notes and damageTexts find this label by its name, so the
    // name must change in all those places together.
    label->setObjectName(QStringLiteral("noteText"));
    label->setWordWrap(true);
    // The font and colour are set before they are used below: the glyph takes its colour from this
    // label, and the wrapped height depends on the font.
    scaleFont(label, 0.85);
    setSecondary(label);
    layout->addWidget(glyphLabel(icon, label->palette().color(QPalette::WindowText), row));
    layout->addWidget(label, 1);
    // The glyph and gap take 18 of the content's width. A window sizes
    // itself without height for width, so the wrapped height is given up
    // front.
    label->setMinimumHeight(wrappedHeight(*label, contentWidth - 18));
    // A child made under a parent already on screen starts out hidden, and layouts give hidden
    // widgets no room. Shown here, the row already counts when refresh calls adjustSize.
    row->show();
    return row;
}

// A note row made by noteRow shows `text`, or is hidden without one.
void showNote(QWidget& row, QLabel& label, const std::optional<std::string>& text)
{
    row.setVisible(text.has_value());
    label.setText(text ? qs(*text) : QString());
    // Measured after setText because the height belongs to the new text; with none, the minimum
    // drops back to 0.
    label.setMinimumHeight(wrappedHeight(label, contentWidth - 18));
}

// Deletes the widgets at once rather than later, so aafTexts and damageTexts cannot pick up labels
// from the previous refresh. Only direct widgets are handled: a nested layout would be deleted
// while its widgets stayed on the parent, so these two columns should be given widgets alone.
void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
}


} // namespace

ExportSheet::ExportSheet(ExportSheetModel model, QWidget* parent) : QDialog(parent), model_(std::move(model))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Export Selected"));
    setFixedWidth(sheetWidth);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    root->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Export Selected"), this);
    scaleFont(title, 1.1, true);
    subtitle_ = new QLabel(this);
    setSecondary(subtitle_);
    header->addWidget(title);
    header->addWidget(subtitle_);
    root->addLayout(header);

    // The segmented picker: two exclusive buttons.
    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    modes_ = new QButtonGroup(this);
    for (const ExportMode mode : {ExportMode::audioFiles, ExportMode::aaf}) {
        auto* button = new QPushButton(qs(exportModeLabel(mode)), this);
        button->setCheckable(true);
        button->setObjectName(qs(exportModeRawValue(mode)));
        // The enum value serves as the button's id; the click handler and modeButton both rely on
        // that to convert between the two.
        modes_->addButton(button, static_cast<int>(mode));
        picker->addWidget(button);
    }
    // idClicked comes from clicks and not from setChecked, so refresh can check a button without
    // coming back here, and no refreshing_ test is needed.
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) {
        model_.setMode(static_cast<ExportMode>(id));
        refresh();
    });
    root->addLayout(picker);
    root->addWidget(divider(this));

    buildAudioContent();
    root->addWidget(audioContent_);
    // Starts as an empty column; refreshAAFContent fills it.
    aafContent_ = new QWidget(this);
    aafLayout_ = new QVBoxLayout(aafContent_);
    aafLayout_->setContentsMargins(0, 0, 0, 0);
    aafLayout_->setSpacing(4);
    root->addWidget(aafContent_);

    damage_ = new QWidget(this);
    damageLayout_ = new QVBoxLayout(damage_);
    damageLayout_->setContentsMargins(0, 0, 0, 0);
    damageLayout_->setSpacing(4);
    root->addWidget(damage_);
    root->addWidget(divider(this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    export_ = new QPushButton(QStringLiteral("Export\u2026"), this);
    // Return presses Export, and Cancel gives up auto-default so that focus on it does not take
    // Return away.
    export_->setDefault(true);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel)
            onCancel();
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        if (onExport)
            onExport();
    });
    buttons->addWidget(cancel_);
    buttons->addWidget(export_);
    root->addLayout(buttons);

    // Has to come last, since refresh touches the widgets made above, down to the Export button.
    refresh();
}

// Makes the audio controls, fills them, and connects them at the end. It sets no choices from the
// model apart from the handle text; the first refresh does that.
void ExportSheet::buildAudioContent()
{
    audioContent_ = new QWidget(this);
    auto* column = new QVBoxLayout(audioContent_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    const auto label = [this](const char* text) {
        auto* l = new QLabel(QString::fromUtf8(text), audioContent_);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };

    auto* handles = new QHBoxLayout;
    handles->setSpacing(8);
    handleField_ = new QLineEdit(audioContent_);
    handleField_->setFixedWidth(64);
    handleField_->setAlignment(Qt::AlignRight);
    handleField_->setText(model_.handleText());
    auto* ms = new QLabel(QStringLiteral("ms"), audioContent_);
    setSecondary(ms);
    allAvailable_ = new QCheckBox(QStringLiteral("All available"), audioContent_);
    handles->addWidget(handleField_);
    handles->addWidget(ms);
    handles->addWidget(allAvailable_);
    handles->addStretch(1);
    grid->addWidget(label("Handles:"), 0, 0);
    grid->addLayout(handles, 0, 1);

    bitDepth_ = new QComboBox(audioContent_);
    bitDepth_->setFixedWidth(180);
    // Each item carries its enum value as data. The handler and refresh both go by that data and
    // not by the row, so items can be reordered freely.
    bitDepth_->addItem(QStringLiteral("Same as source"), static_cast<int>(ExportBitDepth::sameAsSource));
    bitDepth_->addItem(QStringLiteral("16-bit"), static_cast<int>(ExportBitDepth::int16));
    bitDepth_->addItem(QStringLiteral("24-bit"), static_cast<int>(ExportBitDepth::int24));
    bitDepth_->addItem(QStringLiteral("32-bit float"), static_cast<int>(ExportBitDepth::float32));
    grid->addWidget(label("Bit depth:"), 1, 0);
    grid->addWidget(bitDepth_, 1, 1, Qt::AlignLeft);

    sampleRate_ = new QComboBox(audioContent_);
    sampleRate_->setFixedWidth(180);
    // A rate of 0 stands for "Same as source" in this box; the handler and refresh translate it in
    // both directions.
    sampleRate_->addItem(QStringLiteral("Same as source"), 0);
    for (const std::int64_t rate : ExportSheetModel::fixedSampleRates())
        sampleRate_->addItem(qs(ExportSheetModel::sampleRateLabel(rate)), QVariant::fromValue<qlonglong>(rate));
    grid->addWidget(label("Sample rate:"), 2, 0);
    grid->addWidget(sampleRate_, 2, 1, Qt::AlignLeft);

    // An empty label that fills the label column beside the source row and is shown and hidden
    // along with it.
    sourceSpacer_ = new QLabel(audioContent_);
    sourceRow_ = new QLabel(audioContent_);
    // The source row may also tell what "Same as source" writes: it wraps
    // rather than widen the sheet.
    sourceRow_->setWordWrap(true);
    scaleFont(sourceRow_, 0.85);
    setSecondary(sourceRow_);
    grid->addWidget(sourceSpacer_, 3, 0);
    grid->addWidget(sourceRow_, 3, 1);

    channels_ = new QComboBox(audioContent_);
    channels_->setFixedWidth(180);
    channels_->addItem(QStringLiteral("Interleaved"), static_cast<int>(ExportChannelLayout::interleaved));
    channels_->addItem(QStringLiteral("Separate mono files"), static_cast<int>(ExportChannelLayout::separateMono));
    grid->addWidget(label("Channels:"), 4, 0);
    grid->addWidget(channels_, 4, 1, Qt::AlignLeft);
    column->addLayout(grid);
    // The labels' column keeps its own width (the handles row takes what is
    // left), so the source row wraps in the rest of the sheet's width.
    int labelColumn = 0;
    // Finds the widest label in column 0, since the grid gives the whole column that width.
    for (int row = 0; row < grid->rowCount(); ++row)
        if (QLayoutItem* item = grid->itemAtPosition(row, 0))
            labelColumn = std::max(labelColumn, item->sizeHint().width());
    // What is left for the source row: with a widest label of 80, it is 420 - 10 - 80 = 330.
    // refresh measures the row's wrapped height at this width.
    sourceRowWidth_ = contentWidth - grid->horizontalSpacing() - labelColumn;

    auto* summary = new QHBoxLayout;
    summary->setSpacing(6);
    summary->addStretch(1);
    largerIcon_ = glyphLabel(Glyph::warning, kExportOrange, audioContent_);
    audioSummary_ = new QLabel(audioContent_);
    summary->addWidget(largerIcon_);
    summary->addWidget(audioSummary_);
    summary->addStretch(1);
    column->addLayout(summary);

    // Built once without text; showNote later fills or hides it through the label looked up here.
    audioExclusionsRow_ = noteRow(Glyph::warning, QString(), audioContent_);
    audioExclusions_ = audioExclusionsRow_->findChild<QLabel*>(QStringLiteral("noteText"));
    column->addWidget(audioExclusionsRow_);
    audioShortfallRow_ = noteRow(Glyph::warning, QString(), audioContent_);
    audioShortfall_ = audioShortfallRow_->findChild<QLabel*>(QStringLiteral("noteText"));
    column->addWidget(audioShortfallRow_);

    // Connected after the controls are filled. The first addItem makes an empty combo box select
    // row 0 and emit currentIndexChanged, which would otherwise overwrite the model's choice.
    connect(handleField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (refreshing_)
            return;
        model_.setHandleText(text);
        // Refreshing right away updates what depends on the handles, such as the summary and
        // whether Export is enabled.
        refresh();
    });
    connect(allAvailable_, &QCheckBox::toggled, this, [this](bool on) {
        if (refreshing_)
            return;
        model_.setAllAvailable(on);
        refresh();
    });
    connect(bitDepth_, &QComboBox::currentIndexChanged, this, [this](int) {
        if (refreshing_)
            return;
        model_.setBitDepth(static_cast<ExportBitDepth>(bitDepth_->currentData().toInt()));
        refresh();
    });
    connect(sampleRate_, &QComboBox::currentIndexChanged, this, [this](int) {
        if (refreshing_)
            return;
        const qlonglong rate = sampleRate_->currentData().toLongLong();
        model_.setSampleRate(rate == 0 ? ExportSampleRate::sameAsSourceRate() : ExportSampleRate::fixedRate(rate));
        refresh();
    });
    connect(channels_, &QComboBox::currentIndexChanged, this, [this](int) {
        if (refreshing_)
            return;
        model_.setChannels(static_cast<ExportChannelLayout>(channels_->currentData().toInt()));
        refresh();
    });
}

void ExportSheet::setContext(ExportSheetContext context)
{
    model_.setContext(std::move(context));
    refresh();
}

// Replaces the audio plan alone and leaves the AAF inputs in place. The model also marks the audio
// inputs as built, so the refresh draws the summary even if it was skipped before.
void ExportSheet::setAudioPlan(ClipExportPlanSet plan)
{
    model_.setAudioPlan(std::move(plan));
    refresh();
}

// Gives null for a mode without a button. refresh uses the result unchecked, so a new ExportMode
// also needs its button in the constructor.
QPushButton* ExportSheet::modeButton(ExportMode mode) const
{
    return qobject_cast<QPushButton*>(modes_->button(static_cast<int>(mode)));
}

// Brings the widgets in line with the model. It runs after every edit, including each key typed in
// the handle field, so it must not disturb what the user is doing there.
void ExportSheet::refresh()
{
    // Setting the controls below emits the same signals as a user's edit; their handlers return
    // early while this is set. It is cleared near the end, so an early return added in between
    // would leave the controls dead.
    refreshing_ = true;
    subtitle_->setText(qs(model_.subtitle()));
    modeButton(model_.mode())->setChecked(true);
    const bool aaf = model_.mode() == ExportMode::aaf;
    audioContent_->setVisible(!aaf);
    aafContent_->setVisible(aaf);

    // Audio content from the model's options and context.
    const AudioExportOptions& options = model_.options();
    // setText moves the cursor to the end even when the text is the same, so it is skipped when
    // nothing differs and typing in the middle of the number keeps its place.
    if (handleField_->text() != model_.handleText())
        handleField_->setText(model_.handleText());
    handleField_->setEnabled(model_.handleFieldEnabled());
    allAvailable_->setChecked(model_.allAvailable());
    bitDepth_->setCurrentIndex(bitDepth_->findData(static_cast<int>(options.bitDepth)));
    const qlonglong rate = options.sampleRate.kind == ExportSampleRate::Kind::sameAsSource ? 0 : options.sampleRate.hz;
    // findData gives -1 for a rate that is not in the list; row 0 is selected then, so the box is
    // not left blank.
    sampleRate_->setCurrentIndex(std::max(0, sampleRate_->findData(QVariant::fromValue(rate))));
    channels_->setCurrentIndex(channels_->findData(static_cast<int>(options.channels)));
    const auto source = model_.sourceRowText();
    sourceRow_->setVisible(source.has_value());
    sourceSpacer_->setVisible(source.has_value());
    sourceRow_->setText(source ? qs(*source) : QString());
    // Every word of it shows, however many lines it takes.
    sourceRow_->setMinimumHeight(wrappedHeight(*sourceRow_, sourceRowWidth_));
    // A mode's content is drawn once its inputs are built (when first shown).
    if (model_.context().hasAudio)
        refreshAudioSummary();
    // Runs in both modes; what it builds stays out of sight while the audio content is shown.
    refreshAAFContent();
    refreshDamageNotices();
    export_->setEnabled(model_.exportEnabled());
    refreshing_ = false;
    adjustSize(); // the height follows the chosen mode's content
}

void ExportSheet::refreshAudioSummary()
{
    const bool larger = model_.estimateIsLarger();
    largerIcon_->setVisible(larger);
    audioSummary_->setText(qs(model_.audioSummary()));
    // Starts from the sheet's font and not the label's own, so repeated refreshes stay at 0.95 of
    // the size instead of shrinking step by step.
    QFont callout = font();
    callout.setPointSizeF(callout.pointSizeF() * 0.95);
    audioSummary_->setFont(callout);
    // A larger estimate is drawn in the normal text colour beside its warning icon; otherwise the
    // line is secondary. The palette is set in both cases because the label outlives the refresh.
    if (larger)
        audioSummary_->setPalette(palette());
    else
        setSecondary(audioSummary_);
    showNote(*audioExclusionsRow_, *audioExclusions_, model_.audioExclusionTitle());
    showNote(*audioShortfallRow_, *audioShortfall_, model_.audioShortfallTitle());
}

void ExportSheet::refreshAAFContent()
{
    // Cleared before the test for built inputs, so rows from an earlier context do not remain when
    // the new one has no AAF inputs.
    clearLayout(aafLayout_);
    if (!model_.context().hasAAF)
        return;
    const auto rows = model_.trackRows();
    // Without track rows the message stands alone: the return also skips the markers note, the
    // bundle note and the exclusion and shortfall notes.
    if (rows.empty()) {
        auto* none = new QLabel(QString::fromUtf8(ExportSheetModel::nothingForAAF), aafContent_);
        setSecondary(none);
        aafLayout_->addWidget(none);
        none->show();
        return;
    }
    // A turnover of many tracks would push the sheet's buttons off the
    // screen: past a screenful of rows the list scrolls inside the sheet.
    constexpr int visibleTrackRows = 14;
    auto* rowsBox = new QWidget(aafContent_);
    auto* rowsLayout = new QVBoxLayout(rowsBox);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(aafLayout_->spacing());
    for (const auto& row : rows) {
        auto* line = new QWidget(rowsBox);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(qs(row.name), line);
        auto* clips = new QLabel(qs(row.clips), line);
        setSecondary(clips);
        layout->addWidget(name);
        layout->addStretch(1);
        layout->addWidget(clips);
        rowsLayout->addWidget(line);
    }
    // 14 rows still go straight into the sheet; the 15th brings in the scroll area.
    if (static_cast<int>(rows.size()) > visibleTrackRows) {
        auto* scroller = new QScrollArea(aafContent_);
        scroller->setObjectName(QStringLiteral("trackRows"));
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setWidgetResizable(true);
        // The scroll area takes ownership of the box, so clearLayout deletes both when it deletes
        // the scroller.
        scroller->setWidget(rowsBox);
        // The counts stay clear of the scroll bar.
        rowsLayout->setContentsMargins(0, 0, scroller->verticalScrollBar()->sizeHint().width() + 4, 0);
        scroller->viewport()->setAutoFillBackground(false);
        // setWidget turns background filling on for its widget, so this has to come after it to
        // let the sheet show through.
        rowsBox->setAutoFillBackground(false);
        // The first row stands for the others, which are built alike. With a row of 20 and a
        // spacing of 4, the view is 24 × 14 = 336 high.
        const int rowHeight = rowsLayout->itemAt(0)->sizeHint().height() + rowsLayout->spacing();
        scroller->setFixedHeight(rowHeight * visibleTrackRows);
        aafLayout_->addWidget(scroller);
        scroller->show();
    } else {
        aafLayout_->addWidget(rowsBox);
        rowsBox->show();
    }
    auto* carried = new QLabel(QString::fromUtf8(ExportSheetModel::allMarkersNote), aafContent_);
    carried->setWordWrap(true);
    scaleFont(carried, 0.85);
    // Measured at the full content width, since this label has no glyph beside it, and after the
    // font is scaled.
    carried->setMinimumHeight(wrappedHeight(*carried, contentWidth));
    setSecondary(carried);
    aafLayout_->addWidget(carried);
    carried->show();
    if (model_.showsBundleNote())
        aafLayout_->addWidget(noteRow(Glyph::info, QString::fromUtf8(ExportSheetModel::bundleNote), aafContent_));
    if (const auto exclusions = model_.aafExclusionTitle())
        aafLayout_->addWidget(noteRow(Glyph::warning, qs(*exclusions), aafContent_));
    if (const auto shortfall = model_.aafShortfallTitle())
        aafLayout_->addWidget(noteRow(Glyph::warning, qs(*shortfall), aafContent_));
}

void ExportSheet::refreshDamageNotices()
{
    clearLayout(damageLayout_);
    const auto notices = model_.damageNotices();
    for (const auto& notice : notices)
        damageLayout_->addWidget(noteRow(Glyph::warning, qs(notice), damage_));
    // Hidden when there are no notices, so the root layout leaves no empty band above the divider.
    damage_->setVisible(!notices.empty());
}

// The search goes through nested widgets, so rows inside the scroll area are included. Glyph
// labels hold a pixmap and no text, which is why empty ones are skipped.
QStringList ExportSheet::aafTexts() const
{
    QStringList texts;
    for (const QLabel* label : aafContent_->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

// Asking by name leaves out the glyph labels, so the result has one entry per notice.
QStringList ExportSheet::damageTexts() const
{
    QStringList texts;
    for (const QLabel* label : damage_->findChildren<QLabel*>(QStringLiteral("noteText")))
        texts << label->text();
    return texts;
}

// QDialog::reject is not called, so the sheet stays open when onCancel is empty or does not close
// it.
void ExportSheet::reject()
{
    // Escape asks; the main window closes the sheet.
    if (onCancel)
        onCancel();
}

} // namespace turnvale
