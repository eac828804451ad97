#pragma once

#include "Turnvale/main-window/MainWindowHandlers.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/MainWindowServices.h"
#include "Turnvale/main-window/PreparingOverlayTiming.h"
#include "Turnvale/main-window/TimelineCanvasState.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QGraphicsBlurEffect;
class QGraphicsOpacityEffect;
class QLabel;
class QMessageBox;
class QToolButton;
class QVBoxLayout;

namespace turnvale {

class AnimatedValue;
class AppSettings;
class AudioGraph;
class AudioOutputToast;
class DocumentOpenCoordinator;
class FailureSheetDialog;
class LiveReadoutDriver;
class MainWindowExportSheets;
class MainQueue;
class MainWindowKeyFilter;
class PreparingPlaybackOverlay;
class SessionNoticeStrip;
class TimelineCanvasScrollView;
class TimelineInspectorView;
class TransportHeaderWidget;
class TransportModuleWidget;
class VideoSpotSheetDialog;
class VideoMonitorClient;
class VideoEscKeyFilter;
class VideoHelperLink;
class VideoSyncController;
class RepeatingTimerFactory;
class WaveformProgressChip;

// The open dialog, the beep and the two standard-output lines of the main
// window, on Qt. Main thread.
class QtMainWindowDialogs final : public MainWindowDialogs {
public:
    explicit QtMainWindowDialogs(QWidget* window) : window_(window) {}
    std::optional<std::filesystem::path> runOpenAAFDialog(
        const std::optional<std::filesystem::path>& startFolder) override;
    void beep() override;
    void printLine(std::string_view line) override;

private:
    QPointer<QWidget> window_;
};

// The title bar row: the document's name, centred, and the inspector toggle.
class MainTitleBar final : public QWidget {
public:
    explicit MainTitleBar(QWidget* parent = nullptr);
    // None: "No AAF loaded" in the secondary style.
    void setDocumentTitle(const std::optional<QString>& name);
    void setInspectorShown(bool shown);
    QString titleText() const;
    QToolButton* inspectorToggle() const { return toggle_; }
    std::function<void()> onToggleInspector;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* title_ = nullptr;
    QToolButton* toggle_ = nullptr;
    QString fullTitle_;
    bool inspectorShown_ = false;
};

// The content of the main window: the title bar, the open-document notice,
// the transport header with its deck, the timeline with its overlays and the
// toast, the inspector pane; the preparing overlay over all of it while an
// open lasts; and the window's sheets. It owns the open coordinator and the
// main window's model and draws the model on every change. Main thread.
class MainContentView final : public QWidget {
public:
    struct Services {
        std::shared_ptr<MainQueue> mainQueue;
        AppSettings& settings;
        // Absent: the machine's default output device.
        std::unique_ptr<AudioGraph> audioGraph;
        // Absent: the shared termination coordinator when it is configured.
        AppTerminationCoordinator* termination = nullptr;
        // When the preparing overlay comes and goes. Absent: Qt timers and
        // the monotonic clock; tests pass a hand-advanced scheduler and clock.
        DelayScheduler* overlayScheduler = nullptr;
        std::function<double()> overlayClock = nullptr;
        // The reference picture's helper. Absent: the shared helper client.
        VideoHelperLink* videoHelper = nullptr;
        // The model's delays and display frames. Absent: Qt timers and the
        // shared frame ticker; tests pass timers they advance by hand.
        MainWindowTimers* timers = nullptr;
    };

    explicit MainContentView(Services services, QWidget* parent = nullptr);
    ~MainContentView() override;

    MainWindowModel& model() { return *model_; }
    MainWindowHandlers& handlers() { return *handlers_; }
    ReorderUndoStack& undoStack() { return *undoStack_; }
    DocumentOpenCoordinator& coordinator() { return *coordinator_; }
    TimelineCanvasScrollView* timeline() const { return timeline_; }
    MainWindowExportSheets& exportSheets() { return *exportSheets_; }
    PreparingPlaybackOverlay* preparingOverlay() const { return overlay_; }
    TransportModuleWidget* deck() const { return deck_; }
    TransportHeaderWidget* header() const { return header_; }
    TimelineInspectorView* inspector() const { return inspector_; }
    MainTitleBar* titleBar() const { return titleBar_; }
    AudioOutputToast* toast() const { return toast_; }
    const PreparingOverlayTiming& overlayTiming() const { return *overlayTiming_; }
    // The application's key filter, feeding the model's key monitors;
    // installed on the application while the window is on screen.
    MainWindowKeyFilter* keyFilter() const { return keyFilter_; }
    // The failure sheets that are up (document failure, notice).
    QList<FailureSheetDialog*> openSheets() const;
    VideoSpotSheetDialog* spotSheet() const;
    QMessageBox* removeVideoAlert() const;
    // The inspector's slot: 0 wide while hidden; the resize edge and the pane
    // slide in at its trailing side.
    QWidget* inspectorPane() const { return inspectorPane_; }
    QWidget* inspectorEdge() const { return inspectorEdge_; }
    // The window's animations: the preparing overlay's fade (0 gone, 1 up)
    // and the inspector's slide (0 out, 1 in).
    AnimatedValue* overlayFade() const { return overlayFade_; }
    AnimatedValue* inspectorReveal() const { return inspectorReveal_; }
    QGraphicsBlurEffect* blur() const { return blur_; }

    // Where the window shows a status text a command wrote ("2 tracks muted.").
    std::function<void(const QString&)> onStatusText;

    // Draws the model's current state.
    void refresh();
    // The timeline as one value, from the model (the canvas wiring).
    TimelineCanvasState canvasValue();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildWidgets();
    void layoutFloating();
    void setOverlayVisible(bool visible);
    void applyOverlayFade(double value);
    void layoutInspector();
    void refreshSheets();
    void refreshToast();
    void refreshInspector();
    void refreshDeck();

    std::shared_ptr<MainQueue> mainQueue_;
    AppSettings& settings_;
    std::unique_ptr<DocumentOpenCoordinator> coordinator_;
    std::unique_ptr<DocumentOpenCoordinatorPort> coordinatorPort_;
    std::unique_ptr<RepeatingTimerFactory> videoTimers_;
    std::unique_ptr<VideoSyncController> video_;
    std::unique_ptr<QtMainWindowTimers> ownTimers_;
    std::unique_ptr<QtMainWindowDialogs> dialogs_;
    std::unique_ptr<MainWindowTermination> termination_;
    std::shared_ptr<ReorderUndoStack> undoStack_ = std::make_shared<ReorderUndoStack>();
    std::unique_ptr<MainWindowModel> model_;
    std::unique_ptr<MainWindowHandlers> handlers_;
    std::unique_ptr<MainWindowExportSheets> exportSheets_;
    std::unique_ptr<DelayScheduler> ownOverlayScheduler_;
    std::unique_ptr<PreparingOverlayTiming> overlayTiming_;
    std::shared_ptr<LiveReadoutDriver> readouts_;
    std::shared_ptr<TimelinePlaybackStartArmer> armer_ = std::make_shared<TimelinePlaybackStartArmer>();

    QWidget* column_ = nullptr;
    QGraphicsBlurEffect* blur_ = nullptr;
    MainTitleBar* titleBar_ = nullptr;
    SessionNoticeStrip* notice_ = nullptr;
    TransportHeaderWidget* header_ = nullptr;
    TransportModuleWidget* deck_ = nullptr;
    WaveformProgressChip* waveformChip_ = nullptr;
    TimelineCanvasScrollView* timeline_ = nullptr;
    QWidget* inspectorPane_ = nullptr;
    QWidget* inspectorEdge_ = nullptr;
    AnimatedValue* inspectorReveal_ = nullptr;
    TimelineInspectorView* inspector_ = nullptr;
    AudioOutputToast* toast_ = nullptr;
    PreparingPlaybackOverlay* overlay_ = nullptr;
    QGraphicsOpacityEffect* overlayOpacity_ = nullptr;
    AnimatedValue* overlayFade_ = nullptr;
    MainWindowKeyFilter* keyFilter_ = nullptr;
    VideoEscKeyFilter* escFilter_ = nullptr;
    QPointer<FailureSheetDialog> failureSheet_;
    QPointer<FailureSheetDialog> noticeSheet_;
    QPointer<VideoSpotSheetDialog> spotSheet_;
    std::optional<PendingVideoSpot> shownSpot_;
    QPointer<QMessageBox> removeVideoAlert_;
    std::optional<Uuid> shownFailure_;
    std::optional<Uuid> shownNotice_;
    bool refreshing_ = false;
    std::uint64_t shownStatusSerial_ = 0;
    std::optional<std::pair<InspectorPaneContent, std::shared_ptr<const TimelineDocument>>> lastInspected_;
};

} // namespace turnvale
