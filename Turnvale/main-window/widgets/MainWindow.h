#pragma once

#include "Turnvale/platform/audio/AudioGraph.h"

#include <QMainWindow>

#include <memory>

namespace turnvale {

class AppSettings;
class MainContentView;
class MainQueue;
class MainWindowTimers;
class VideoHelperLink;

// The one main window, "turnvale.main": 1500 x 820 at first, content at least
// 1270 x 700; its content is the main view. Closing hides it;
// MainWindowOpener brings it back.
class MainWindow final : public QMainWindow {
public:
    // Without a graph, the machine's default output device (none: opens are
    // declined with "no audio output device"); without a video helper, the
    // shared helper client; without timers, Qt's.
    MainWindow(std::shared_ptr<MainQueue> mainQueue, AppSettings& settings,
        std::unique_ptr<AudioGraph> audioGraph = nullptr, VideoHelperLink* videoHelper = nullptr,
        MainWindowTimers* timers = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;
    MainContentView& content() { return *content_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    MainContentView* content_ = nullptr;
};

} // namespace turnvale
