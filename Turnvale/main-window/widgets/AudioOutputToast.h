#pragma once

#include "Turnvale/main-window/AudioOutputNotice.h"

#include <QWidget>

#include <functional>

namespace turnvale {

// The small floating card that tells of an audio-output change: icon, title,
// hint and a dismiss button. Its lifetime and automatic dismissal belong to
// the main window; the card only draws and reports the dismiss click.
// Main thread.
class AudioOutputToast final : public QWidget {
public:
    AudioOutputToast(AudioOutputNotice notice, std::function<void()> onDismiss, QWidget* parent = nullptr);

    const AudioOutputNotice& notice() const { return notice_; }
    bool isHovering() const { return hovering_; }
    // The dismiss button's circle, in this widget's coordinates.
    QRectF dismissRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRectF cardRect() const;

    AudioOutputNotice notice_;
    std::function<void()> onDismiss_;
    bool hovering_ = false;
};

} // namespace turnvale
