/*
 * Shows decoded pictures with a timecode box over them in a frameless window that stays on top and
 * takes no focus. present keeps the frame and converts it at once to an RGB image of the size it
 * is drawn at, so painting only has to draw that image; a resize converts the kept frame again.
 * The overlay is laid out afresh at each paint from the stored style and text. Mouse input moves
 * or resizes the window or opens the size menu, and the choice made there, like a close by the
 * user, goes out through callbacks that may be unset.
 */
#include "Lumenhold/window/VideoWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>

#include <cmath>

namespace lumenhold {

namespace {

WindowRect toWindowRect(const QRect& rect)
{
    return {static_cast<double>(rect.x()), static_cast<double>(rect.y()), static_cast<double>(rect.width()),
        static_cast<double>(rect.height())};
}

QColor toQColor(const OverlayColor& color) { return QColor(color.red, color.green, color.blue, color.alpha); }

// lround takes halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
int toInt(double value) { return static_cast<int>(std::lround(value)); }

} // namespace

VideoWindow::VideoWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    // Showing the window must not take activation from the one in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true); // the resize corner's cursor
    setWindowTitle(QStringLiteral("Lumenhold"));
    QPalette shade = palette();
    shade.setColor(QPalette::Window, Qt::black);
    setPalette(shade);
    setAutoFillBackground(true);
}

void VideoWindow::create(WindowSize contentSize)
{
    created_ = true;
    const QSize size(toInt(contentSize.width), toInt(contentSize.height));
    QRect rect(QPoint(0, 0), size);
    // Without a screen the window stays at the origin.
    if (const std::optional<WindowRect> area = screenVisibleFrame())
        rect.moveCenter(QPoint(toInt(area->x + area->width / 2), toInt(area->y + area->height / 2)));
    setGeometry(rect);
}

void VideoWindow::showWindow()
{
    // Until create has given the window a geometry, a request to show it is ignored.
    if (!created_)
        return;
    show();
    raise();
}

void VideoWindow::hideWindow()
{
    // The flag makes closeEvent treat a close that arrives during hide as the program's own, so
    // onUserClosed is not called for it.
    closingByProgram_ = true;
    hide();
    closingByProgram_ = false;
}

WindowRect VideoWindow::frame() const { return toWindowRect(geometry()); }

void VideoWindow::setFrame(WindowRect rect)
{
    // A size that rounds to zero is raised to one pixel.
    setGeometry(toInt(rect.x), toInt(rect.y), std::max(toInt(rect.width), 1), std::max(toInt(rect.height), 1));
    update();
}

std::optional<WindowRect> VideoWindow::screenFrame() const
{
    const QScreen* display = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (display == nullptr)
        return std::nullopt;
    return toWindowRect(display->geometry());
}

std::optional<WindowRect> VideoWindow::screenVisibleFrame() const
{
    const QScreen* display = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (display == nullptr)
        return std::nullopt;
    // Unlike geometry, availableGeometry leaves out space reserved by the system, such as a task
    // bar or menu bar.
    return toWindowRect(display->availableGeometry());
}

double VideoWindow::pixelRatio() const { return devicePixelRatioF(); }

void VideoWindow::present(const DecodedFrame& frame)
{
    // A frame without pixels leaves the previous picture in place.
    if (!frame.pixelBuffer)
        return;
    // The source buffer is held as well as the converted image, because resizeEvent needs it to
    // convert at another size.
    shown_ = frame.pixelBuffer;
    convertShown();
    update();
}

void VideoWindow::clearPicture()
{
    shown_.reset();
    picture_ = QImage();
    update();
}

// The largest centred rectangle of the picture's aspect, in logical units: 1920 x 1080 in a 640 x
// 480 window gives 640 x 360 at y = 60. It is empty without a usable picture, which convertShown
// relies on.
QRectF VideoWindow::pictureRect() const
{
    if (!shown_ || shown_->width <= 0 || shown_->height <= 0)
        return {};
    const QSizeF fitted = QSizeF(shown_->width, shown_->height).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), fitted);
    target.moveCenter(QRectF(rect()).center());
    return target;
}

void VideoWindow::convertShown()
{
    // Conversion works in device pixels: a 640 x 360 rectangle at a ratio of 2 needs an image of
    // 1280 x 720.
    const qreal scale = devicePixelRatioF();
    const QSizeF fitted = pictureRect().size() * scale;
    const QSize pixels(std::max(toInt(fitted.width()), 1), std::max(toInt(fitted.height()), 1));
    if (!shown_ || fitted.isEmpty()) {
        picture_ = QImage();
        return;
    }
    // The image is reused while the size stays the same, so successive frames need no new
    // allocation here.
    if (picture_.size() != pixels)
        picture_ = QImage(pixels, QImage::Format_RGB32);
    if (picture_.isNull()
        || !converter_.convert(
            *shown_, picture_.bits(), static_cast<int>(picture_.bytesPerLine()), pixels.width(), pixels.height())) {
        // After a failed conversion the image is dropped, so neither an old nor a half-written
        // picture is painted.
        picture_ = QImage();
        return;
    }
    picture_.setDevicePixelRatio(scale);
}

void VideoWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (shown_)
        convertShown();
}

void VideoWindow::showOverlay(const TCOverlayStyle& style, const std::string& text, bool boxShown)
{
    style_ = style;
    overlayText_ = text;
    boxShown_ = boxShown;
    update();
}

void VideoWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // This fill gives the bars beside the picture, and the whole view when there is none.
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull()) {
        // Converted at this size already: drawn one for one.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(pictureRect(), picture_);
    }
    if (boxShown_)
        paintOverlay(painter);
}

void VideoWindow::paintOverlay(QPainter& painter)
{
    // The text follows the window's height: 0.07 of 360 is 25.2, set as 25 pixels.
    const double fontSize = overlayFontSize(height(), style_.sizeFraction);
    const QString family = QString::fromStdString(style_.fontName);
    QFont font;
    // Qt would quietly substitute another font for a family it does not have. The fixed-width
    // system font is chosen instead, whose digits are equally wide, so running timecode does not
    // shift.
    if (QFontDatabase::hasFamily(family)) {
        font = QFont(family);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setWeight(QFont::DemiBold);
    }
    font.setPixelSize(std::max(toInt(fontSize), 1));
    const QString text = QString::fromStdString(overlayText_);
    const QFontMetricsF metrics(font);
    const double labelWidth = std::ceil(metrics.horizontalAdvance(text));
    const double labelHeight = std::ceil(metrics.height());
    const OverlayPlacement placement =
        placeOverlay(width(), height(), labelWidth, labelHeight, style_.posX, style_.posY);

    const QRectF box(placement.box.x, placement.box.y, placement.box.width, placement.box.height);
    if (style_.boxEnabled) {
        // An unreadable box colour paints no box, while an unreadable text colour below falls back
        // to opaque white.
        if (const std::optional<OverlayColor> fill = colorFromHex(style_.boxColorHex)) {
            const double radius = overlayCornerRadius(fontSize, true);
            QPainterPath path;
            path.addRoundedRect(box, radius, radius);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(path, toQColor(*fill));
        }
    }
    painter.setFont(font);
    painter.setPen(toQColor(colorFromHex(style_.textColorHex).value_or(OverlayColor{255, 255, 255, 255})));
    // The label's place is relative to the box, so the box's origin is added.
    const QRectF label(
        box.x() + placement.label.x, box.y() + placement.label.y, placement.label.width, placement.label.height);
    painter.save();
    // Glyphs reaching past their measured size are cut at the box, even when the box itself is not
    // painted; save and restore confine the clip to this text.
    painter.setClipRect(box);
    painter.drawText(label, Qt::AlignCenter, text);
    painter.restore();
}

QMenu* VideoWindow::buildSizeMenu()
{
    auto* menu = new QMenu(this);
    // Each call builds a new menu, which deletes itself once closed, so callers must not keep the
    // pointer.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const SizeMenuItem& item : sizeMenuItems(isFullScreen && isFullScreen())) {
        if (item.title.empty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(item.title));
        // The lambda needs its own copy, since the item list is gone by the time an action is
        // triggered.
        const std::string token = item.token;
        connect(action, &QAction::triggered, this, [this, token] {
            if (onSizeChosen)
                onSizeChosen(token);
        });
    }
    return menu;
}

void VideoWindow::beginDrag(QPointF localPosition, QPointF globalPosition)
{
    // Returning before dragKind_ is set keeps a press in full screen from starting a drag.
    if (isFullScreen && isFullScreen())
        return;
    startFrame_ = frame();
    dragOriginScreen_ = globalPosition;
    dragKind_ =
        isInResizeCorner(localPosition.x(), localPosition.y(), width(), height()) ? DragKind::resize : DragKind::move;
}

void VideoWindow::continueDrag(QPointF globalPosition)
{
    // Travel is measured in screen coordinates from the press and applied to the starting frame.
    // Local positions would shift as the window moves under the pointer, and adding up small steps
    // would accumulate rounding.
    const double dx = globalPosition.x() - dragOriginScreen_.x();
    const double dy = globalPosition.y() - dragOriginScreen_.y();
    if (dragKind_ == DragKind::move) {
        move(toInt(startFrame_.x + dx), toInt(startFrame_.y + dy));
    } else if (dragKind_ == DragKind::resize) {
        setFrame(resizeDragFrame(startFrame_, dx, dy));
    }
}

void VideoWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        buildSizeMenu()->popup(event->globalPosition().toPoint());
        // Control with the left button opens the menu only; going on would also start a drag.
        return;
    }
    if (event->button() == Qt::LeftButton)
        beginDrag(event->position(), event->globalPosition());
}

void VideoWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragKind_ != DragKind::none && (event->buttons() & Qt::LeftButton)) {
        continueDrag(event->globalPosition());
        return;
    }
    // The same corner test as in beginDrag picks the cursor while no drag is running.
    const bool corner = isInResizeCorner(event->position().x(), event->position().y(), width(), height());
    setCursor(corner ? Qt::CrossCursor : Qt::ArrowCursor);
}

void VideoWindow::mouseReleaseEvent(QMouseEvent*) { endDrag(); }

// popup returns at once instead of waiting for a choice, so the menu has to outlive this call.
void VideoWindow::contextMenuEvent(QContextMenuEvent* event) { buildSizeMenu()->popup(event->globalPos()); }

void VideoWindow::closeEvent(QCloseEvent* event)
{
    // The user (or the window manager) closed the window: it is kept for the
    // next load, only hidden.
    event->ignore();
    hide();
    if (!closingByProgram_ && onUserClosed)
        onUserClosed();
}

} // namespace lumenhold
