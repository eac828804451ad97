/*
 * Draws the deck's counters and lets the main and selection counters be typed into. Each counter
 * paints its background through a CounterPanel and places child widgets for the digits over it.
 * EditableCounterDigits stacks a live label and a line edit and shows one of them at a time: a
 * press on the surrounding counter opens the edit, a model holds the edited text, Return, Space or
 * a loss of focus commits it, and Escape drops it. The sub-counter cannot be edited; it has a
 * switch between its two modes instead.
 */
#include "Turnvale/transport/widgets/CounterWidgets.h"

#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/transport/widgets/DeckPainting.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>

#include <cmath>

namespace turnvale {

namespace {

// Rounds up, so a size taken from fractional font metrics does not cut the last pixel of the text.
int ceilInt(double v) { return static_cast<int>(std::ceil(v)); }

// Leaves out the font's leading. Size hints and layout both use this height, so they agree on
// where a line ends.
double lineHeight(const QFont& font)
{
    const QFontMetricsF m(font);
    return m.ascent() + m.descent();
}

void paintCounterPanel(QPainter& painter, const QRectF& rect, double radius, double fillOpacity, double borderOpacity,
    Appearance appearance)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const CornerRadii radii{radius, radius, radius, radius};
    const QPainterPath shape = roundedPath(rect, radii);
    painter.fillPath(shape, toQColor(deck_palette::counterFill.resolve(appearance).withOpacity(fillOpacity)));
    // The stroke lies half on each side of the path, so callers pass a rectangle inset by half a
    // pixel to keep the whole line inside the widget.
    painter.strokePath(
        shape, QPen(toQColor(deck_palette::counterBorder.resolve(appearance).withOpacity(borderOpacity)), 1));
}

} // namespace

// The draw callback resolves its colours for one appearance, so what the layer holds is out of
// date once the appearance changes. It is therefore invalidated before the painting starts.
void CounterPanel::paint(QWidget& widget, const QRegion& dirty, const std::function<void(QPainter&, Appearance)>& draw)
{
    const Appearance appearance = appearanceOf(widget);
    if (appearance_ != appearance) {
        layer_.invalidateAll();
        appearance_ = appearance;
    }
    QPainter painter(&widget);
    layer_.paint(painter, dirty, widget.rect(), widget.devicePixelRatioF(),
        [&](QPainter& layer, const QRect&) { draw(layer, appearance); });
}

// Until setOnTogglePlayback puts something else in its place, Space in the field posts the
// application's togglePlayback command. The digits template is used only for measuring and is not
// shown.
EditableCounterDigits::EditableCounterDigits(CounterField field, bool followsValue,
    std::shared_ptr<LiveReadoutDriver> driver, const QString& accessibleName, const QFont& font,
    const QString& digitsTemplate, QWidget* parent)
    : QWidget(parent),
      model_(followsValue),
      label_(new LiveReadoutLabel(field, std::move(driver), accessibleName, this)),
      field_(new QLineEdit(this)),
      template_(digitsTemplate),
      font_(font),
      onToggle_([] { postAppCommand(AppCommand::Kind::togglePlayback); })
{
    setAttribute(Qt::WA_TransparentForMouseEvents); // clicks belong to the counter around it
    label_->setLabelFont(font);
    field_->setFont(font);
    field_->setFrame(false);
    field_->setPlaceholderText({});
    field_->setAttribute(Qt::WA_TranslucentBackground);
    field_->setStyleSheet(QStringLiteral("background: transparent;"));
    field_->setTextMargins(0, 0, 0, 0);
    field_->hide();
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::returnPressed, this, [this] { commit(); });
    // textEdited comes from the user's typing and not from setText, so writing the model's version
    // back does not call this again. The text is set only when the model changed it, because
    // setText moves the cursor to the end.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.editTextChanged(text.toStdString());
        const QString now = QString::fromStdString(model_.editText());
        if (now != field_->text())
            field_->setText(now);
    });
}

// Measured from the template and not from the current value, so the counter keeps its width while
// the digits run.
QSize EditableCounterDigits::sizeHint() const
{
    const QFontMetricsF m(font_);
    return {ceilInt(m.horizontalAdvance(template_)) + 2, ceilInt(lineHeight(font_))};
}

void EditableCounterDigits::resizeEvent(QResizeEvent*)
{
    label_->setGeometry(rect());
    field_->setGeometry(rect());
}

// The value is kept even during an edit, for the next beginEditing(). Whether the open edit takes
// it over is up to the model, which was told at construction if it follows the value; the main
// counter does, the selection rows do not.
void EditableCounterDigits::setValue(const QString& text)
{
    value_ = text;
    label_->setStaticText(text);
    if (model_.isEditing()) {
        model_.counterTextChanged(text.toStdString());
        const QString now = QString::fromStdString(model_.editText());
        if (now != field_->text()) {
            // A followed value is still untouched: the next key replaces it.
            field_->setText(now);
            field_->selectAll();
        }
    }
}

void EditableCounterDigits::setColor(const QColor& color)
{
    label_->setColor(color);
    QPalette pal = field_->palette();
    pal.setColor(QPalette::Text, color);
    field_->setPalette(pal);
}

// While the field is shown it needs the mouse itself, to place the cursor or select; otherwise
// presses pass through to the counter, whose mousePressEvent opens the edit.
void EditableCounterDigits::showEditing(bool editing)
{
    label_->setVisible(!editing);
    field_->setVisible(editing);
    setAttribute(Qt::WA_TransparentForMouseEvents, !editing);
}

void EditableCounterDigits::beginEditing()
{
    // When the model refuses to begin, nothing has been touched yet and the label stays in view.
    if (!model_.begin(value_.toStdString(), isEditable()))
        return;
    field_->setText(QString::fromStdString(model_.editText()));
    field_->selectAll();
    showEditing(true);
    // Typing replaces the shown value, as when a field takes focus by Tab.
    QTimer::singleShot(0, field_, [field = field_] {
        // Runs from the event loop, after the press that opened the edit has been handled. The
        // field is the timer's context object, so the call is dropped if the field is destroyed
        // first.
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    });
}

// Hiding the field or clearing its focus raises a FocusOut, which leads back here through
// eventFilter. The model's edit is closed before that, so the nested call finds wasEditing false
// and returns, and the text is handed on once.
void EditableCounterDigits::commit()
{
    const bool wasEditing = model_.isEditing();
    const std::optional<std::string> text = model_.commit();
    if (!wasEditing)
        return;
    showEditing(false);
    if (field_->hasFocus())
        field_->clearFocus();
    // Comes last, so a callback that sets a new value finds the edit closed and the label showing.
    // Both the optional and the function in it are tested, because calling an empty std::function
    // throws.
    if (text && onCommit_ && *onCommit_)
        (*onCommit_)(*text);
}

void EditableCounterDigits::cancel()
{
    if (!model_.isEditing())
        return;
    // Must come before the field is hidden: the FocusOut that follows calls commit(), which would
    // otherwise still find the edit open and hand on the text being dropped.
    model_.cancel();
    showEditing(false);
    if (field_->hasFocus())
        field_->clearFocus();
}

// Used when the menu bar takes the keys, to put off the decision until they settle somewhere. Alt
// followed by Esc returns them to the field and the edit goes on; if another widget gets them, the
// edit is committed. Dropping the earlier connection first leaves at most one waiting.
void EditableCounterDigits::commitWhenKeysGoElsewhere()
{
    disconnect(awaitingKeys_);
    awaitingKeys_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The menu bar and its menus pass the keys among themselves; a window
        // left for another keeps them where they are.
        if (now == nullptr || qobject_cast<QMenuBar*>(now) != nullptr || qobject_cast<QMenu*>(now) != nullptr)
            return;
        // Disconnected before commit(), which can move the focus itself and would set this handler
        // off again.
        disconnect(awaitingKeys_);
        if (now != field_)
            commit();
    });
}

// Sees the field's events before the field does. Escape and Space are swallowed by returning true,
// so a space cannot be typed into a counter; FocusOut is passed on, because QLineEdit has its own
// work to do on it.
bool EditableCounterDigits::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                cancel();
                return true;
            }
            if (key->key() == Qt::Key_Space) {
                // The typed value is handed on before playback is toggled, so the toggle comes
                // after the new position has been given to the callback.
                commit();
                if (onToggle_)
                    onToggle_();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // A menu opening over the field (Edit → Paste) hands the focus
            // back when it closes: the typing goes on. So does Alt alone, whose
            // menu bar gives the keys back on Esc.
            const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
            // Other reasons, such as Tab, a click on another widget that takes focus or a switch
            // to another window, commit at once.
            if (reason == Qt::MenuBarFocusReason)
                commitWhenKeysGoElsewhere();
            else if (reason != Qt::PopupFocusReason)
                commit();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- Main counter ---------------------------------------------------------

namespace {
// sizeHint, resizeEvent and paintEvent all work from these, so the caption drawn on the panel and
// the digits placed as a child stay clear of each other.
constexpr double mainPadX = 14, mainPadY = 7, mainSpacing = 4;
QFont captionFont() { return deckFont(10, QFont::DemiBold, 0.6); }
QFont rateFont() { return deckFont(10, QFont::Normal, 0.4); }
} // namespace

MainCounterWidget::MainCounterWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent)
    : QWidget(parent),
      digits_(new EditableCounterDigits(CounterField::main, true, std::move(driver), QStringLiteral("Main counter"),
          // The widest text: elapsed clock time, one character longer than timecode.
          counterFont(36, QFont::DemiBold), QStringLiteral("00:00:00.000"), this))
{
    setToolTip(QString::fromStdString(mainCounterHelp(false)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MainCounterWidget::setValues(const std::string& counterText, const MainCounterDescriptor& descriptor,
    bool isPlaying, double shuttleRate, std::optional<CounterCommit> onCommit)
{
    const bool editable = onCommit.has_value();
    digits_->setOnCommit(std::move(onCommit));
    digits_->setValue(QString::fromStdString(counterText));
    const ShuttleIndicator indicator = shuttleIndicator(isPlaying, shuttleRate);
    // The panel holds only the caption line and the shuttle indicator, while the digits are a
    // child widget. A running counter text therefore does not redraw it. update() alone would not
    // do here, as the layer has to be told that its drawing is out of date.
    if (descriptor != descriptor_ || indicator != indicator_) {
        descriptor_ = descriptor;
        indicator_ = indicator;
        panel_.invalidate();
        update();
    }
    setToolTip(QString::fromStdString(mainCounterHelp(editable)));
}

QSize MainCounterWidget::sizeHint() const
{
    const QSize digits = digits_->sizeHint();
    const double caption = lineHeight(captionFont());
    return {ceilInt(digits.width() + 2 * mainPadX), ceilInt(caption + mainSpacing + digits.height() + 2 * mainPadY)};
}

// The digits' top is the padding of 7, the caption's height and the gap of 4, the same sum that
// sizeHint adds up before the digits.
void MainCounterWidget::resizeEvent(QResizeEvent*)
{
    const double caption = lineHeight(captionFont());
    const QSize digits = digits_->sizeHint();
    digits_->setGeometry(static_cast<int>(mainPadX), static_cast<int>(mainPadY + caption + mainSpacing),
        width() - static_cast<int>(2 * mainPadX), digits.height());
}

// The digits let the mouse through while they are not being edited, so a press on them or on the
// caption arrives here and opens the edit.
void MainCounterWidget::mousePressEvent(QMouseEvent* event)
{
    digits_->beginEditing();
    QWidget::mousePressEvent(event);
}

void MainCounterWidget::paintEvent(QPaintEvent* event)
{
    // The digits' colour goes with the panel's appearance: set as it is drawn.
    panel_.paint(*this, event->region(), [this](QPainter& painter, Appearance appearance) {
        digits_->setColor(toQColor(deck_palette::counterDigits, appearance));
        painter.setRenderHint(QPainter::Antialiasing);
        // The halo fills the whole widget at radius 12. The panel over it is inset by 1 and then
        // by another 0.5 for its stroke, which leaves a thin rim of halo showing.
        const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.fillPath(
            roundedPath(QRectF(rect()), {12, 12, 12, 12}), toQColor(deck_palette::counterHalo, appearance));
        paintCounterPanel(painter, outer.adjusted(0.5, 0.5, -0.5, -0.5), 10, 1, 1, appearance);

        const bool timecode = descriptor_.mode.kind == MainCounterMode::Kind::timecode;
        const QColor caption =
            toQColor(timecode ? deck_palette::counterCaption : deck_palette::counterCaptionFallback, appearance);
        const QFont modeFont = captionFont();
        const QFontMetricsF modeMetrics(modeFont);
        // One baseline serves the mode, the rate and the shuttle indicator, although their fonts
        // differ.
        const double baseline = mainPadY + modeMetrics.ascent();
        double x = mainPadX;
        painter.setFont(modeFont);
        painter.setPen(caption);
        const QString mode = QString::fromStdString(descriptor_.modeLabel);
        painter.drawText(QPointF(x, baseline), mode);
        x += modeMetrics.horizontalAdvance(mode) + 8;
        if (descriptor_.rateLabel) {
            QColor rate = caption;
            rate.setAlphaF(rate.alphaF() * 0.85f);
            painter.setFont(rateFont());
            painter.setPen(rate);
            painter.drawText(QPointF(x, baseline), QString::fromStdString(*descriptor_.rateLabel));
        }

        const double right = width() - mainPadX;
        const QColor digits = toQColor(deck_palette::counterDigits, appearance);
        if (indicator_.kind == ShuttleIndicator::Kind::playingDot) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(toQColor(deck_palette::playingDot, appearance));
            // Centres the 6-pixel dot on half the height of the capitals. With a baseline of 17
            // and a cap height of 8 its top is 17 - 4 - 3 = 10 and its centre 13, 4 above the
            // baseline.
            painter.drawEllipse(QRectF(right - 6, baseline - modeMetrics.capHeight() / 2 - 3, 6, 6));
        } else if (indicator_.kind == ShuttleIndicator::Kind::badge) {
            const QFont badgeFont = counterFont(10, QFont::DemiBold);
            const QString badge = QString::fromStdString(indicator_.text);
            const double badgeWidth = QFontMetricsF(badgeFont).horizontalAdvance(badge);
            painter.setFont(badgeFont);
            painter.setPen(digits);
            painter.drawText(QPointF(right - badgeWidth, baseline), badge);
            // The arrow stands 3 pixels left of the badge. In a widget 200 wide the right edge is
            // 186; a badge of 20 starts at 166 and the arrow runs from 151 to 163.
            const QRectF glyph(right - badgeWidth - 3 - 12, baseline - modeMetrics.ascent(), 12, modeMetrics.ascent());
            drawDeckSymbol(painter, glyph, indicator_.reverse ? "backward.fill" : "forward.fill", digits);
        }
    });
}

// --- Sub-counter ----------------------------------------------------------

namespace {
constexpr double subPadX = 14, subPadY = 6;
}

SubCounterWidget::SubCounterWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent)
    : QWidget(parent),
      label_(new LiveReadoutLabel(CounterField::sub, std::move(driver), QStringLiteral("Sub counter"), this)),
      group_(new QButtonGroup(this)),
      switch_(new QWidget(this))
{
    label_->setLabelFont(counterFont(16, QFont::Medium));
    auto* row = new QHBoxLayout(switch_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_->setExclusive(true);
    // The ids count along allSubCounterModes, so a clicked id indexes straight back into that
    // array. segment() also counts on samples having id 1 and the other mode id 0; a reordered or
    // longer array needs it changed too.
    int id = 0;
    for (SubCounterMode mode : allSubCounterModes) {
        auto* button = new QPushButton(QString::fromStdString(subCounterModeItemText(mode)), switch_);
        button->setCheckable(true);
        button->setFont(deckFont(10, QFont::Normal));
        button->setFocusPolicy(Qt::NoFocus);
        row->addWidget(button);
        group_->addButton(button, id++);
    }
    group_->button(0)->setChecked(true);
    switch_->setToolTip(QStringLiteral("Switch the sub-counter between hours/minutes/seconds and samples"));
    switch_->setAccessibleName(QStringLiteral("Sub-counter mode"));
    // Measured once so the deck does not jiggle around it.
    switch_->setFixedSize(switch_->sizeHint());
    // idClicked is raised by clicks and not by setChecked, so onSelect_ hears only the user's
    // choices. A click on the segment already chosen calls it as well.
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
        const SubCounterMode mode = allSubCounterModes[static_cast<std::size_t>(index)];
        mode_ = mode;
        label_->setToolTip(QString::fromStdString(subCounterHelp(mode)));
        if (onSelect_)
            onSelect_(mode);
    });
    label_->setToolTip(QString::fromStdString(subCounterHelp(mode_)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Comes after the switch has its fixed size, because sizeHint() reads the switch's width and
    // height.
    setMinimumSize(sizeHint());
}

QPushButton* SubCounterWidget::segment(SubCounterMode mode) const
{
    return static_cast<QPushButton*>(group_->button(mode == SubCounterMode::samples ? 1 : 0));
}

// Follows a mode set from outside: the button, the help and mode_ change, but onSelect_ is not
// called, so the change is not reported back to whoever made it.
void SubCounterWidget::setMode(SubCounterMode mode)
{
    if (mode == mode_)
        return;
    mode_ = mode;
    const QSignalBlocker block(group_);
    segment(mode)->setChecked(true);
    label_->setToolTip(QString::fromStdString(subCounterHelp(mode)));
}

bool SubCounterWidget::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (label_->geometry().contains(help->pos())) {
            // The rectangle passed along makes Qt hide the help once the pointer leaves the
            // digits.
            QToolTip::showText(help->globalPos(), label_->toolTip(), this, label_->geometry());
            return true;
        }
    }
    return QWidget::event(event);
}

void SubCounterWidget::setCounterText(const std::string& text) { label_->setStaticText(QString::fromStdString(text)); }

// The gap of 10 between digits and switch is repeated in resizeEvent, and the two must stay equal.
QSize SubCounterWidget::sizeHint() const
{
    const QFont font = counterFont(16, QFont::Medium);
    const double digits = QFontMetricsF(font).horizontalAdvance(QStringLiteral("00:00:00.000")) + 2;
    const double height = std::max(lineHeight(font), double(switch_->height()));
    return {ceilInt(2 * subPadX + digits + 10 + switch_->width()), ceilInt(height + 2 * subPadY)};
}

void SubCounterWidget::resizeEvent(QResizeEvent*)
{
    const double line = lineHeight(counterFont(16, QFont::Medium));
    // The label takes what the switch leaves. In a width of 300 with a switch of 120 it gets 300 -
    // 28 - 120 - 10 = 142, from 14 to 156, and the switch starts at 166.
    label_->setGeometry(
        int(subPadX), int((height() - line) / 2), width() - int(2 * subPadX) - switch_->width() - 10, ceilInt(line));
    switch_->move(width() - int(subPadX) - switch_->width(), (height() - switch_->height()) / 2);
}

void SubCounterWidget::paintEvent(QPaintEvent* event)
{
    panel_.paint(*this, event->region(), [this](QPainter& painter, Appearance appearance) {
        label_->setColor(toQColor(deck_palette::subCounterDigits, appearance));
        paintCounterPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 0.85, 0.7, appearance);
    });
}

// --- Selection counters ---------------------------------------------------

namespace {
constexpr double selPadX = 12, selPadY = 6, selSpacing = 4;
// Indexed like rows_; the captions, the accessible names and the help texts all depend on this
// order.
const char* const rowLabels[3] = {"Start", "End", "Length"};
QFont selectionCaptionFont() { return deckFont(11, QFont::DemiBold, 0.6); }
} // namespace

SelectionCountersWidget::SelectionCountersWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent)
    : QWidget(parent)
{
    const CounterField fields[3] = {
        CounterField::selectionStart, CounterField::selectionEnd, CounterField::selectionLength};
    // One caption width serves the three rows, so their digits start at the same x.
    captionWidth_ = QFontMetricsF(selectionCaptionFont()).horizontalAdvance(QStringLiteral("Length"));
    for (std::size_t i = 0; i < 3; ++i) {
        rows_[i] = new EditableCounterDigits(fields[i], false, driver,
            QString::fromLatin1(rowLabels[i]) + QStringLiteral(" selection"), counterFont(13, QFont::Medium),
            QStringLiteral("00:00:00:00"), this);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMouseTracking(true);
}

void SelectionCountersWidget::setValues(const std::string& start, const std::string& end, const std::string& length,
    std::optional<CounterCommit> onStart, std::optional<CounterCommit> onEnd, std::optional<CounterCommit> onLength)
{
    rows_[0]->setValue(QString::fromStdString(start));
    rows_[1]->setValue(QString::fromStdString(end));
    rows_[2]->setValue(QString::fromStdString(length));
    rows_[0]->setOnCommit(std::move(onStart));
    rows_[1]->setOnCommit(std::move(onEnd));
    rows_[2]->setOnCommit(std::move(onLength));
}

void SelectionCountersWidget::setOnTogglePlayback(const std::function<void()>& toggle)
{
    for (auto* row : rows_) row->setOnTogglePlayback(toggle);
}

QSize SelectionCountersWidget::sizeHint() const
{
    const QSize digits = rows_[0]->sizeHint();
    const double rowHeight = std::max(double(digits.height()), lineHeight(selectionCaptionFont()));
    return {ceilInt(2 * selPadX + captionWidth_ + 8 + digits.width()),
        ceilInt(2 * selPadY + 3 * rowHeight + 2 * selSpacing)};
}

void SelectionCountersWidget::resizeEvent(QResizeEvent*)
{
    const QSize digits = rows_[0]->sizeHint();
    const double rowHeight = std::max(double(digits.height()), lineHeight(selectionCaptionFont()));
    for (std::size_t i = 0; i < 3; ++i) {
        // With rows 18 high the tops are 6, 28 and 50. The last row ends at 68, and the bottom
        // padding of 6 makes the 74 that sizeHint gives.
        const double y = selPadY + double(i) * (rowHeight + selSpacing);
        rows_[i]->setGeometry(int(selPadX + captionWidth_ + 8), int(y), digits.width(), int(rowHeight));
        rows_[i]->setToolTip(QString::fromStdString(selectionRowHelp(rowLabels[i])));
    }
}

// Looks at y alone, so a row's caption counts as part of it. Each row also takes half the gap on
// either side: rows 18 high with tops at 6 and 28 cover 4 to 26 and 26 to 48, and y = 26 belongs
// to the second. Further out the result is -1, which callers must test before using it as an
// index.
int SelectionCountersWidget::rowAt(double y) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto* row = rows_[i];
        if (y >= row->y() - selSpacing / 2 && y < row->y() + row->height() + selSpacing / 2)
            return static_cast<int>(i);
    }
    return -1;
}

void SelectionCountersWidget::mousePressEvent(QMouseEvent* event)
{
    if (const int row = rowAt(event->position().y()); row >= 0)
        rows_[static_cast<std::size_t>(row)]->beginEditing();
    QWidget::mousePressEvent(event);
}

bool SelectionCountersWidget::event(QEvent* event)
{
    // The rows' digits let clicks through, so their help is shown by rectangle.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const int row = rowAt(help->pos().y()); row >= 0) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(selectionRowHelp(rowLabels[row])), this);
            return true;
        }
        // Between the rows and the edge there is no help to show, so one still up from a row is
        // taken down.
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void SelectionCountersWidget::paintEvent(QPaintEvent* event)
{
    panel_.paint(*this, event->region(), [this](QPainter& painter, Appearance appearance) {
        for (auto* row : rows_) row->setColor(toQColor(deck_palette::subCounterDigits, appearance));
        paintCounterPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 0.85, 0.7, appearance);
        // Has to be the font the constructor gives the rows, or the captions would no longer sit
        // on the digits' baseline.
        const QFontMetricsF digitMetrics(counterFont(13, QFont::Medium));
        painter.setFont(selectionCaptionFont());
        painter.setPen(toQColor(deck_palette::counterCaption, appearance));
        for (std::size_t i = 0; i < 3; ++i) {
            // Caption and digits share the first baseline.
            const double lineTop =
                rows_[i]->y() + (rows_[i]->height() - digitMetrics.ascent() - digitMetrics.descent()) / 2;
            painter.drawText(QPointF(selPadX, lineTop + digitMetrics.ascent()), QString::fromLatin1(rowLabels[i]));
        }
    });
}

} // namespace turnvale
