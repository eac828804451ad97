#pragma once

#include "Turnvale/main-window/AudioOutputNotice.h"

#include <QWidget>

#include <functional>

namespace turnvale {

class AnimatedValue;

// The small floating card that tells of an audio-output change: icon, title,
// hint and a dismiss button. Its lifetime and automatic dismissal belong to
// the main window; the card only draws and reports the dismiss click. It
// arrives and leaves on a spring, sliding from and back to the top edge of
// its rectangle while fading; hovering fades the dismiss button in. Main
// thread.
class AudioOutputToast final : public QWidget {
public:
    AudioOutputToast(AudioOutputNotice notice, std::function<void()> onDismiss, QWidget* parent = nullptr);

    const AudioOutputNotice& notice() const { return notice_; }
    bool isHovering() const { return hovering_; }
    // Slides out and fades, taking no clicks, then deletes itself.
    void leave();
    bool isLeaving() const { return leaving_; }
    // 0 (above its rectangle, transparent) to 1 (in place, opaque).
    AnimatedValue* presence() const { return presence_; }
    // 0 (dismiss button faint) to 1 (hovered).
    AnimatedValue* hover() const { return hover_; }
    // The dismiss button's circle, in this widget's coordinates.
    QRectF dismissRect() const;
    // Wide enough for both lines whole; the host may give it less, down to
    // the width of the canvas it sits on.
    QSize sizeHint() const override;

    // Where the card's parts go at its present width, in place (not slid).
    // A line that fits is drawn whole; only a title too wide for the card (a
    // long device name) is elided, in the middle, so it never pushes the hint
    // or the dismiss button off the card, and the whole title is then the
    // title's tooltip.
    struct Layout {
        QRectF card;
        QRectF icon;
        QRectF text;
        QRectF titleLine; // the title's part of `text`
        QRectF dismiss;
        QString title;
        QString hint;
        QString titleToolTip; // empty when the title is whole
    };
    Layout contentLayout() const;
    // What the card tells as a tooltip at `position` (this widget's
    // coordinates, as drawn now); empty for none.
    QString toolTipAt(QPointF position) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRectF cardRect() const;
    // How far the card is drawn above its place now.
    double slideOffset() const;

    AudioOutputNotice notice_;
    std::function<void()> onDismiss_;
    bool hovering_ = false;
    bool leaving_ = false;
    AnimatedValue* presence_ = nullptr;
    AnimatedValue* hover_ = nullptr;
};

} // namespace turnvale
