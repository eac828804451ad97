#include "Turnvale/transport/widgets/CounterWidgets.h"

#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/transport/widgets/DeckPainting.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QToolTip>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace turnvale {

namespace {

int ceilInt(double v) { return static_cast<int>(std::ceil(v)); }

double lineHeight(const QFont& font)
{
    const QFontMetricsF m(font);
    return m.ascent() + m.descent();
}

void paintCounterPanel(QPainter& painter, const QRectF& rect, double radius, double fillOpacity,
    double borderOpacity, Appearance appearance)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const CornerRadii radii{radius, radius, radius, radius};
    const QPainterPath shape = roundedPath(rect, radii);
    painter.fillPath(shape, toQColor(deck_palette::counterFill.resolve(appearance).withOpacity(fillOpacity)));
    painter.strokePath(shape, QPen(toQColor(deck_palette::counterBorder.resolve(appearance).withOpacity(borderOpacity)), 1));
}

} // namespace

EditableCounterDigits::EditableCounterDigits(CounterField field, bool followsValue,
    std::shared_ptr<LiveReadoutDriver> driver, const QString& accessibleName, const QFont& font,
    const QString& digitsTemplate, QWidget* parent)
    : QWidget(parent)
    , m_model(followsValue)
    , m_label(new LiveReadoutLabel(field, std::move(driver), accessibleName, this))
    , m_field(new QLineEdit(this))
    , m_template(digitsTemplate)
    , m_font(font)
    , m_onToggle([] { postAppCommand(AppCommand::Kind::togglePlayback); })
{
    setAttribute(Qt::WA_TransparentForMouseEvents); // clicks belong to the counter around it
    m_label->setLabelFont(font);
    m_field->setFont(font);
    m_field->setFrame(false);
    m_field->setPlaceholderText({});
    m_field->setAttribute(Qt::WA_TranslucentBackground);
    m_field->setStyleSheet(QStringLiteral("background: transparent;"));
    m_field->setTextMargins(0, 0, 0, 0);
    m_field->hide();
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::returnPressed, this, [this] { commit(); });
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model.editTextChanged(text.toStdString());
        const QString now = QString::fromStdString(m_model.editText());
        if (now != m_field->text())
            m_field->setText(now);
    });
}

QSize EditableCounterDigits::sizeHint() const
{
    const QFontMetricsF m(m_font);
    return {ceilInt(m.horizontalAdvance(m_template)) + 2, ceilInt(lineHeight(m_font))};
}

void EditableCounterDigits::resizeEvent(QResizeEvent*)
{
    m_label->setGeometry(rect());
    m_field->setGeometry(rect());
}

void EditableCounterDigits::setValue(const QString& text)
{
    m_value = text;
    m_label->setStaticText(text);
    if (m_model.isEditing()) {
        m_model.counterTextChanged(text.toStdString());
        const QString now = QString::fromStdString(m_model.editText());
        if (now != m_field->text()) {
            // A followed value is still untouched: the next key replaces it.
            m_field->setText(now);
            m_field->selectAll();
        }
    }
}

void EditableCounterDigits::setColor(const QColor& color)
{
    m_label->setColor(color);
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::Text, color);
    m_field->setPalette(pal);
}

void EditableCounterDigits::showEditing(bool editing)
{
    m_label->setVisible(!editing);
    m_field->setVisible(editing);
    setAttribute(Qt::WA_TransparentForMouseEvents, !editing);
}

void EditableCounterDigits::beginEditing()
{
    if (!m_model.begin(m_value.toStdString(), isEditable()))
        return;
    m_field->setText(QString::fromStdString(m_model.editText()));
    m_field->selectAll();
    showEditing(true);
    // Typing replaces the shown value, as when a field takes focus by Tab.
    QTimer::singleShot(0, m_field, [field = m_field] {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    });
}

void EditableCounterDigits::commit()
{
    const bool wasEditing = m_model.isEditing();
    const std::optional<std::string> text = m_model.commit();
    if (!wasEditing)
        return;
    showEditing(false);
    if (m_field->hasFocus())
        m_field->clearFocus();
    if (text && m_onCommit && *m_onCommit)
        (*m_onCommit)(*text);
}

void EditableCounterDigits::cancel()
{
    if (!m_model.isEditing())
        return;
    m_model.cancel();
    showEditing(false);
    if (m_field->hasFocus())
        m_field->clearFocus();
}

bool EditableCounterDigits::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape) {
                cancel();
                return true;
            }
            if (key->key() == Qt::Key_Space) {
                commit();
                if (m_onToggle)
                    m_onToggle();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            commit();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- Main counter ---------------------------------------------------------

namespace {
constexpr double mainPadX = 14, mainPadY = 7, mainSpacing = 4;
QFont captionFont() { return deckFont(10, QFont::DemiBold, 0.6); }
QFont rateFont() { return deckFont(10, QFont::Normal, 0.4); }
} // namespace

MainCounterWidget::MainCounterWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent)
    : QWidget(parent)
    , m_digits(new EditableCounterDigits(CounterField::main, true, std::move(driver), QStringLiteral("Main counter"),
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
    m_digits->setOnCommit(std::move(onCommit));
    m_digits->setValue(QString::fromStdString(counterText));
    m_descriptor = descriptor;
    m_indicator = shuttleIndicator(isPlaying, shuttleRate);
    setToolTip(QString::fromStdString(mainCounterHelp(editable)));
    update();
}

QSize MainCounterWidget::sizeHint() const
{
    const QSize digits = m_digits->sizeHint();
    const double caption = lineHeight(captionFont());
    return {ceilInt(digits.width() + 2 * mainPadX), ceilInt(caption + mainSpacing + digits.height() + 2 * mainPadY)};
}

void MainCounterWidget::resizeEvent(QResizeEvent*)
{
    const double caption = lineHeight(captionFont());
    const QSize digits = m_digits->sizeHint();
    m_digits->setGeometry(static_cast<int>(mainPadX), static_cast<int>(mainPadY + caption + mainSpacing),
        width() - static_cast<int>(2 * mainPadX), digits.height());
}

void MainCounterWidget::mousePressEvent(QMouseEvent* event)
{
    m_digits->beginEditing();
    QWidget::mousePressEvent(event);
}

void MainCounterWidget::paintEvent(QPaintEvent*)
{
    const Appearance appearance = appearanceOf(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.fillPath(roundedPath(QRectF(rect()), {12, 12, 12, 12}), toQColor(deck_palette::counterHalo, appearance));
    paintCounterPanel(painter, outer.adjusted(0.5, 0.5, -0.5, -0.5), 10, 1, 1, appearance);

    m_digits->setColor(toQColor(deck_palette::counterDigits, appearance));

    const bool timecode = m_descriptor.mode.kind == MainCounterMode::Kind::timecode;
    const QColor caption =
        toQColor(timecode ? deck_palette::counterCaption : deck_palette::counterCaptionFallback, appearance);
    const QFont modeFont = captionFont();
    const QFontMetricsF modeMetrics(modeFont);
    const double baseline = mainPadY + modeMetrics.ascent();
    double x = mainPadX;
    painter.setFont(modeFont);
    painter.setPen(caption);
    const QString mode = QString::fromStdString(m_descriptor.modeLabel);
    painter.drawText(QPointF(x, baseline), mode);
    x += modeMetrics.horizontalAdvance(mode) + 8;
    if (m_descriptor.rateLabel) {
        QColor rate = caption;
        rate.setAlphaF(rate.alphaF() * 0.85f);
        painter.setFont(rateFont());
        painter.setPen(rate);
        painter.drawText(QPointF(x, baseline), QString::fromStdString(*m_descriptor.rateLabel));
    }

    const double right = width() - mainPadX;
    const QColor digits = toQColor(deck_palette::counterDigits, appearance);
    if (m_indicator.kind == ShuttleIndicator::Kind::playingDot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(deck_palette::playingDot, appearance));
        painter.drawEllipse(QRectF(right - 6, baseline - modeMetrics.capHeight() / 2 - 3, 6, 6));
    } else if (m_indicator.kind == ShuttleIndicator::Kind::badge) {
        const QFont badgeFont = counterFont(10, QFont::DemiBold);
        const QString badge = QString::fromStdString(m_indicator.text);
        const double badgeWidth = QFontMetricsF(badgeFont).horizontalAdvance(badge);
        painter.setFont(badgeFont);
        painter.setPen(digits);
        painter.drawText(QPointF(right - badgeWidth, baseline), badge);
        const QRectF glyph(right - badgeWidth - 3 - 12, baseline - modeMetrics.ascent(), 12, modeMetrics.ascent());
        drawDeckSymbol(painter, glyph, m_indicator.reverse ? "backward.fill" : "forward.fill", digits);
    }
}

// --- Sub-counter ----------------------------------------------------------

namespace {
constexpr double subPadX = 14, subPadY = 6;
}

SubCounterWidget::SubCounterWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent)
    : QWidget(parent)
    , m_label(new LiveReadoutLabel(CounterField::sub, std::move(driver), QStringLiteral("Sub counter"), this))
    , m_group(new QButtonGroup(this))
    , m_switch(new QWidget(this))
{
    m_label->setLabelFont(counterFont(16, QFont::Medium));
    auto* row = new QHBoxLayout(m_switch);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group->setExclusive(true);
    int id = 0;
    for (SubCounterMode mode : allSubCounterModes) {
        auto* button = new QPushButton(QString::fromStdString(subCounterModeItemText(mode)), m_switch);
        button->setCheckable(true);
        button->setFont(deckFont(10, QFont::Normal));
        button->setFocusPolicy(Qt::NoFocus);
        row->addWidget(button);
        m_group->addButton(button, id++);
    }
    m_group->button(0)->setChecked(true);
    m_switch->setToolTip(QStringLiteral("Switch the sub-counter between hours/minutes/seconds and samples"));
    m_switch->setAccessibleName(QStringLiteral("Sub-counter mode"));
    // Measured once so the deck does not jiggle around it.
    m_switch->setFixedSize(m_switch->sizeHint());
    connect(m_group, &QButtonGroup::idClicked, this, [this](int index) {
        const SubCounterMode mode = allSubCounterModes[static_cast<std::size_t>(index)];
        m_mode = mode;
        m_label->setToolTip(QString::fromStdString(subCounterHelp(mode)));
        if (m_onSelect)
            m_onSelect(mode);
    });
    m_label->setToolTip(QString::fromStdString(subCounterHelp(m_mode)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumSize(sizeHint());
}

QPushButton* SubCounterWidget::segment(SubCounterMode mode) const
{
    return static_cast<QPushButton*>(m_group->button(mode == SubCounterMode::samples ? 1 : 0));
}

void SubCounterWidget::setMode(SubCounterMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    const QSignalBlocker block(m_group);
    segment(mode)->setChecked(true);
    m_label->setToolTip(QString::fromStdString(subCounterHelp(mode)));
}

bool SubCounterWidget::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (m_label->geometry().contains(help->pos())) {
            QToolTip::showText(help->globalPos(), m_label->toolTip(), this, m_label->geometry());
            return true;
        }
    }
    return QWidget::event(event);
}

void SubCounterWidget::setCounterText(const std::string& text) { m_label->setStaticText(QString::fromStdString(text)); }

QSize SubCounterWidget::sizeHint() const
{
    const QFont font = counterFont(16, QFont::Medium);
    const double digits = QFontMetricsF(font).horizontalAdvance(QStringLiteral("00:00:00.000")) + 2;
    const double height = std::max(lineHeight(font), double(m_switch->height()));
    return {ceilInt(2 * subPadX + digits + 10 + m_switch->width()), ceilInt(height + 2 * subPadY)};
}

void SubCounterWidget::paintEvent(QPaintEvent*)
{
    const Appearance appearance = appearanceOf(*this);
    m_label->setColor(toQColor(deck_palette::subCounterDigits, appearance));
    const QFont font = counterFont(16, QFont::Medium);
    const double line = lineHeight(font);
    m_label->setGeometry(int(subPadX), int((height() - line) / 2), width() - int(2 * subPadX) - m_switch->width() - 10,
        ceilInt(line));
    m_switch->move(width() - int(subPadX) - m_switch->width(), (height() - m_switch->height()) / 2);
    QPainter painter(this);
    paintCounterPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 0.85, 0.7, appearance);
}

// --- Selection counters ---------------------------------------------------

namespace {
constexpr double selPadX = 12, selPadY = 6, selSpacing = 4;
const char* const rowLabels[3] = {"Start", "End", "Length"};
QFont selectionCaptionFont() { return deckFont(11, QFont::DemiBold, 0.6); }
} // namespace

SelectionCountersWidget::SelectionCountersWidget(std::shared_ptr<LiveReadoutDriver> driver, QWidget* parent)
    : QWidget(parent)
{
    const CounterField fields[3] = {
        CounterField::selectionStart, CounterField::selectionEnd, CounterField::selectionLength};
    m_captionWidth = QFontMetricsF(selectionCaptionFont()).horizontalAdvance(QStringLiteral("Length"));
    for (std::size_t i = 0; i < 3; ++i) {
        m_rows[i] = new EditableCounterDigits(fields[i], false, driver,
            QString::fromLatin1(rowLabels[i]) + QStringLiteral(" selection"), counterFont(13, QFont::Medium),
            QStringLiteral("00:00:00:00"), this);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMouseTracking(true);
}

void SelectionCountersWidget::setValues(const std::string& start, const std::string& end, const std::string& length,
    std::optional<CounterCommit> onStart, std::optional<CounterCommit> onEnd, std::optional<CounterCommit> onLength)
{
    m_rows[0]->setValue(QString::fromStdString(start));
    m_rows[1]->setValue(QString::fromStdString(end));
    m_rows[2]->setValue(QString::fromStdString(length));
    m_rows[0]->setOnCommit(std::move(onStart));
    m_rows[1]->setOnCommit(std::move(onEnd));
    m_rows[2]->setOnCommit(std::move(onLength));
}

void SelectionCountersWidget::setOnTogglePlayback(const std::function<void()>& toggle)
{
    for (auto* row : m_rows)
        row->setOnTogglePlayback(toggle);
}

QSize SelectionCountersWidget::sizeHint() const
{
    const QSize digits = m_rows[0]->sizeHint();
    const double rowHeight = std::max(double(digits.height()), lineHeight(selectionCaptionFont()));
    return {ceilInt(2 * selPadX + m_captionWidth + 8 + digits.width()),
        ceilInt(2 * selPadY + 3 * rowHeight + 2 * selSpacing)};
}

void SelectionCountersWidget::resizeEvent(QResizeEvent*)
{
    const QSize digits = m_rows[0]->sizeHint();
    const double rowHeight = std::max(double(digits.height()), lineHeight(selectionCaptionFont()));
    for (std::size_t i = 0; i < 3; ++i) {
        const double y = selPadY + double(i) * (rowHeight + selSpacing);
        m_rows[i]->setGeometry(int(selPadX + m_captionWidth + 8), int(y), digits.width(), int(rowHeight));
        m_rows[i]->setToolTip(QString::fromStdString(selectionRowHelp(rowLabels[i])));
    }
}

int SelectionCountersWidget::rowAt(double y) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const auto* row = m_rows[i];
        if (y >= row->y() - selSpacing / 2 && y < row->y() + row->height() + selSpacing / 2)
            return static_cast<int>(i);
    }
    return -1;
}

void SelectionCountersWidget::mousePressEvent(QMouseEvent* event)
{
    if (const int row = rowAt(event->position().y()); row >= 0)
        m_rows[static_cast<std::size_t>(row)]->beginEditing();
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
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void SelectionCountersWidget::paintEvent(QPaintEvent*)
{
    const Appearance appearance = appearanceOf(*this);
    QPainter painter(this);
    paintCounterPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 0.85, 0.7, appearance);
    const QFont caption = selectionCaptionFont();
    const QFontMetricsF captionMetrics(caption);
    const QFontMetricsF digitMetrics(counterFont(13, QFont::Medium));
    painter.setFont(caption);
    painter.setPen(toQColor(deck_palette::counterCaption, appearance));
    for (std::size_t i = 0; i < 3; ++i) {
        m_rows[i]->setColor(toQColor(deck_palette::subCounterDigits, appearance));
        // Caption and digits share the first baseline.
        const double lineTop = m_rows[i]->y() + (m_rows[i]->height() - digitMetrics.ascent() - digitMetrics.descent()) / 2;
        painter.drawText(QPointF(selPadX, lineTop + digitMetrics.ascent()), QString::fromLatin1(rowLabels[i]));
    }
    (void)captionMetrics;
}

} // namespace turnvale
