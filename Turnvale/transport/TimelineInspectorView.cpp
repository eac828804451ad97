/*
 * Builds the inspector pane out of ordinary Qt widgets inside a scroll area. Both setters store
 * what they are given and end in rebuild(), which asks TimelineInspector::inspectedContent for the
 * content and lays out a fresh column: title, subtitle and sections when there is content, a
 * centred placeholder when there is none. Fonts and colours are set on the widgets as they are
 * made, so a change of appearance needs a new column too. The helpers at the top give a text its
 * size, weight and faded text colour.
 */
#include "Turnvale/transport/TimelineInspectorView.h"

#include "Turnvale/timeline-view/TimelineViewColours.h"
#include "Turnvale/transport/InspectorText.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace turnvale {

namespace {

// The role is a parameter because the two kinds of text take their colour from different palette
// entries: the labels from WindowText, InspectorText from Text. Only that one entry is changed;
// the rest of the widget's palette stays as it was.
void styleText(QWidget& widget, int pixelSize, QFont::Weight weight, QPalette::ColorRole role, double alpha, bool dark)
{
    QFont font = widget.font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    widget.setFont(font);
    QColor colour = roleColour(ColourRole::text, dark);
    colour.setAlphaF(static_cast<float>(alpha));
    QPalette palette = widget.palette();
    palette.setColor(role, colour);
    widget.setPalette(palette);
}

QLabel* makeLabel(
    const QString& text, int pixelSize, QFont::Weight weight, QPalette::ColorRole role, double alpha, bool dark)
{
    auto* label = new QLabel(text);
    styleText(*label, pixelSize, weight, role, alpha, dark);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // QLabel guesses the format by default, so a name holding something like "<b>" would be drawn
    // as markup; as plain text it shows as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Titles and values wrap, breaking inside a word that has no room (a path,
// a file name); a title without wrapsTitle stops at two lines.
InspectorText* makeText(const QString& text, int maxLines, int pixelSize, QFont::Weight weight, double alpha, bool dark)
{
    auto* view = new InspectorText(text, maxLines);
    styleText(*view, pixelSize, weight, QPalette::Text, alpha, dark);
    return view;
}

} // namespace

TimelineInspectorView::TimelineInspectorView(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("Inspector"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(this);
    // The column follows the viewport's width and there is no sideways scrolling, so a long text
    // has to wrap to stay readable.
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scrollArea_);
    dark_ = isDarkAppearance();
    // Needs scrollArea_ and dark_ set first: it reads the one and puts its column in the other.
    // With no document yet, this first build shows the placeholder.
    rebuild();
}

// Rebuilds even when the inputs equal the last ones, so text selected in the old column is lost
// along with its widgets.
void TimelineInspectorView::setInputs(std::shared_ptr<const TimelineDocument> document,
    const std::optional<InspectedItem>& inspectedItem, InspectorPlaceholder placeholderKind,
    InspectorMediaStatusLookup mediaStatus)
{
    document_ = std::move(document);
    inspectedItem_ = inspectedItem;
    placeholderKind_ = placeholderKind;
    mediaStatus_ = std::move(mediaStatus);
    rebuild();
}

void TimelineInspectorView::setDarkAppearance(bool dark)
{
    dark_ = dark;
    rebuild();
}

void TimelineInspectorView::rebuild()
{
    content_ = TimelineInspector::inspectedContent(document_.get(), inspectedItem_, mediaStatus_);

    QPalette background = palette();
    background.setColor(QPalette::Window, headerBackgroundColour(dark_)); // the inspector shares this grey
    setPalette(background);

    auto* column = new QWidget;
    column->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column);
    const double secondary = 0.55;
    const double tertiary = 0.35;

    if (content_) {
        layout->setContentsMargins(14, 12, 14, 12);
        layout->setSpacing(16);
        auto* header = new QVBoxLayout;
        header->setSpacing(2);
        // A line limit of 0 means no limit, as for the row values below.
        header->addWidget(makeText(
            QString::fromStdString(content_->title), content_->wrapsTitle ? 0 : 2, 13, QFont::DemiBold, 0.85, dark_));
        if (content_->subtitle)
            header->addWidget(
                makeLabel(QString::fromStdString(*content_->subtitle), 10, QFont::Normal, QPalette::WindowText, secondary, dark_));
        layout->addLayout(header);
        for (const InspectorSection& section : content_->sections) {
            auto* stack = new QVBoxLayout;
            stack->setSpacing(6);
            stack->addWidget(makeLabel(QString::fromStdString(section.title).toUpper(), 9, QFont::DemiBold,
                QPalette::WindowText, tertiary, dark_));
            for (const InspectorRow& row : section.rows) {
                auto* line = new QHBoxLayout;
                line->setSpacing(8);
                // A row without a label adds no label column, so its value starts at the left edge
                // and takes the whole line.
                if (!row.label.empty()) {
                    auto* label = makeLabel(QString::fromStdString(row.label), 10, QFont::Normal, QPalette::WindowText, secondary, dark_);
                    label->setFixedWidth(78);
                    label->setWordWrap(true); // "Timeline position" takes two lines, not a cut
                    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                    line->addWidget(label, 0, Qt::AlignTop);
                }
                auto* value = makeText(QString::fromStdString(row.value), 0, 10, QFont::Normal, 0.85, dark_);
                if (row.mono) {
                    // setFont replaces the font that styleText chose, size included, so the 10
                    // pixels are set again here.
                    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
                    mono.setPixelSize(10);
                    value->setFont(mono);
                }
                line->addWidget(value, 1, Qt::AlignTop);
                stack->addLayout(line);
            }
            layout->addLayout(stack);
        }
        // Takes up the spare height, which keeps short content at the top instead of spreading the
        // sections out.
        layout->addStretch(1);
    } else {
        layout->setContentsMargins(16, 0, 16, 0);
        layout->setSpacing(6);
        // This stretch and the one after the texts share the spare height equally, which centres
        // the placeholder.
        layout->addStretch(1);
        const bool multiple = placeholderKind_ == InspectorPlaceholder::multipleItems;
        // Symbols the common Linux fonts carry: a stacked square, an arrow.
        auto* symbol = makeLabel(multiple ? QStringLiteral("\u2750") : QStringLiteral("\u2196"), 22, QFont::Normal,
            QPalette::WindowText, tertiary, dark_);
        symbol->setAlignment(Qt::AlignHCenter);
        layout->addWidget(symbol);
        auto* title = makeLabel(multiple ? QStringLiteral("Multiple items selected") : QStringLiteral("Select an item to inspect"),
            12, QFont::Normal, QPalette::WindowText, secondary, dark_);
        title->setAlignment(Qt::AlignHCenter);
        layout->addWidget(title);
        if (!multiple) {
            auto* note = makeLabel(QStringLiteral("Click a single item on the timeline."), 10, QFont::Normal,
                QPalette::WindowText, tertiary, dark_);
            note->setAlignment(Qt::AlignHCenter);
            note->setWordWrap(true);
            layout->addWidget(note);
        }
        layout->addStretch(1);
    }
    scrollArea_->setWidget(column); // deletes the previous column
    scrollArea_->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget turns on the column's autoFillBackground, undoing the false set
    // above, so the column does paint its Window colour. The pane's palette makes that the same
    // grey.
    column->setPalette(background);
}

void TimelineInspectorView::mousePressEvent(QMouseEvent* event)
{
    // A click in the pane takes keyboard focus away from whatever holds it.
    if (QWidget* focus = QApplication::focusWidget())
        focus->clearFocus();
    QWidget::mousePressEvent(event);
}

} // namespace turnvale
