#pragma once

#include "Turnvale/shell/AppTerminationCoordinator.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/shell/PendingWindowTeardown.h"

#include <QMainWindow>
#include <QString>

#include <memory>
#include <optional>

class QLabel;

namespace turnvale {

class AppSettings;

class DocumentOpenCoordinator;
class MainQueue;
struct AppCommand;
struct DocumentSession;
struct OpenOutcome;

// What the content area says about the open document, and about the last
// open that did not succeed. C-locale numbers.
QString documentSummaryText(const DocumentSession& session);
QString openOutcomeText(const OpenOutcome& outcome, const QString& fileName);

// The main window's content until the timeline and transport exist: it owns
// the open coordinator, opens what the commands ask for, and shows the open
// document's name and summary. Registers as the termination participant while
// on screen; its teardown runs through PendingWindowTeardown when it leaves.
class DocumentContentView final : public QWidget {
public:
    // Without a graph, the machine's default output device (none: opens are
    // declined with "no audio output device").
    DocumentContentView(std::shared_ptr<MainQueue> mainQueue, DelayScheduler& scheduler, AppSettings& settings,
                        std::unique_ptr<AudioGraph> audioGraph = nullptr, QWidget* parent = nullptr);
    ~DocumentContentView() override;

    DocumentOpenCoordinator& coordinator() { return *coordinator_; }
    QString titleText() const;
    QString detailText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void onCommand(const AppCommand& command);
    void chooseAndOpen();
    void refresh();

    std::shared_ptr<MainQueue> mainQueue_;
    AppSettings& settings_;
    std::unique_ptr<DocumentOpenCoordinator> coordinator_;
    PendingWindowTeardown teardown_;
    std::optional<AppTerminationCoordinator::ParticipantToken> participant_;
    QString lastRequestedName_;
    bool playing_ = false;
    Uuid shownSession_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* status_ = nullptr;
};

// The one main window, "turnvale.main": 1500 x 820 at first, content at least
// 1270 x 700. Closing hides it; MainWindowOpener brings it back.
class MainWindow final : public QMainWindow {
public:
    MainWindow(std::shared_ptr<MainQueue> mainQueue, DelayScheduler& scheduler, AppSettings& settings,
               std::unique_ptr<AudioGraph> audioGraph = nullptr, QWidget* parent = nullptr);
    DocumentContentView& content() { return *content_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    DocumentContentView* content_ = nullptr;
};

} // namespace turnvale
