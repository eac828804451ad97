#pragma once

#include <QObject>

namespace turnvale {

class VideoSyncController;

// Installed on the application: an Escape key-down goes to the controller,
// which consumes it only while the helper is in full screen and its monitor
// is installed, ahead of any Esc shortcut; every other event goes on. Main
// thread.
class VideoEscKeyFilter final : public QObject {
    Q_OBJECT
public:
    VideoEscKeyFilter(VideoSyncController& controller, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VideoSyncController& controller_;
};

} // namespace turnvale
