#pragma once

#include "Lumenhold/MonitorWindow.h"
#include "Lumenhold/PictureConverter.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace lumenhold {

// The picture window: a frameless, always-on-top tool window that never takes
// the keyboard focus, showing the latest picture letterboxed on black with
// the timecode overlay drawn above it. Dragging moves it; dragging from the
// bottom-right corner resizes it keeping its aspect; a secondary click or
// Ctrl+click opens the size menu. Main thread.
class VideoWindow final : public QWidget, public MonitorWindow {
    Q_OBJECT
public:
    enum class DragKind { none, move, resize };

    VideoWindow();

    // Wiring to the controller.
    std::function<bool()> isFullScreen;
    std::function<void(const std::string& token)> onSizeChosen;
    std::function<void()> onUserClosed;

    // MonitorWindow
    bool exists() const override { return created_; }
    void create(WindowSize contentSize) override;
    void showWindow() override;
    void hideWindow() override;
    WindowRect frame() const override;
    void setFrame(WindowRect frame) override;
    std::optional<WindowRect> screenFrame() const override;
    std::optional<WindowRect> screenVisibleFrame() const override;
    double pixelRatio() const override;
    void setOpaque(bool opaque) override { opaque_ = opaque; }
    void setContentAspectRatio(std::optional<WindowSize> ratio) override { aspect_ = ratio; }
    void present(const DecodedFrame& frame) override;
    void clearPicture() override;
    void showOverlay(const TCOverlayStyle& style, const std::string& text, bool boxShown) override;

    // The size menu as it stands now (a new menu each time).
    QMenu* buildSizeMenu();
    const QImage& picture() const { return picture_; }
    DragKind dragKind() const { return dragKind_; }

    // Mouse handling in screen coordinates, shared by the event handlers
    // and tests.
    void beginDrag(QPointF localPosition, QPointF globalPosition);
    void continueDrag(QPointF globalPosition);
    void endDrag() { dragKind_ = DragKind::none; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void paintOverlay(class QPainter& painter);
    // Where the picture goes: letterboxed, never cropped or stretched.
    QRectF pictureRect() const;
    // Converts the picture shown at the size it is drawn at.
    void convertShown();

    bool created_ = false;
    bool opaque_ = false;
    bool closingByProgram_ = false;
    std::optional<WindowSize> aspect_;
    PictureConverter converter_;
    FrameBufferRef shown_; // the picture on screen, converted again at a new size
    QImage picture_;
    TCOverlayStyle style_;
    std::string overlayText_;
    bool boxShown_ = false;
    DragKind dragKind_ = DragKind::none;
    QPointF dragOriginScreen_;
    WindowRect startFrame_;
};

} // namespace lumenhold
