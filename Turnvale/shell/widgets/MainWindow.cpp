#include "Turnvale/shell/widgets/MainWindow.h"

#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/platform/audio/AudioGraph.h"
#include "Turnvale/shell/AppCommand.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/InputGrant.h"
#include "Turnvale/shell/RememberedFolders.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <cmath>

namespace turnvale {

QString documentSummaryText(const DocumentSession& session)
{
    const TimelineDocument& document = session.document;
    std::string text = fmt::format("{} track{}, {} clip{}", document.tracks.size(), document.tracks.size() == 1 ? "" : "s",
                                   document.totalClipCount(), document.totalClipCount() == 1 ? "" : "s");
    if (session.sampleRateHz > 0)
        text += fmt::format(", {} Hz", session.sampleRateHz);
    if (document.timelineDuration) {
        const double seconds = std::max(0.0, document.timelineDuration->seconds());
        const auto whole = static_cast<long long>(std::floor(seconds));
        text += fmt::format(", {}:{:02}:{:02}", whole / 3600, (whole / 60) % 60, whole % 60);
    }
    if (!document.markers.empty())
        text += fmt::format(", {} marker{}", document.markers.size(), document.markers.size() == 1 ? "" : "s");
    return QString::fromStdString(text);
}

QString openOutcomeText(const OpenOutcome& outcome, const QString& fileName)
{
    switch (outcome.kind) {
    case OpenOutcome::Kind::opened: return {};
    case OpenOutcome::Kind::declined:
        if (outcome.failure)
            return QString::fromStdString(outcome.failure->title + "\n" + outcome.failure->message);
        return QString::fromStdString(outcome.message);
    case OpenOutcome::Kind::loadFailed: return QString::fromStdString(outcome.message);
    case OpenOutcome::Kind::unsupportedExtension:
        return QStringLiteral("\u201C%1\u201D is not an AAF file. Turnvale opens files ending in .aaf.").arg(fileName);
    case OpenOutcome::Kind::cancelled: return QStringLiteral("Opening was cancelled.");
    }
    return {};
}

namespace {
DocumentOpenCoordinator::Services coordinatorServices(const std::shared_ptr<MainQueue>& mainQueue,
                                                      std::unique_ptr<AudioGraph> audioGraph)
{
    DocumentOpenCoordinator::Services services;
    services.mainQueue = mainQueue;
    if (audioGraph) {
        services.audioGraph = std::move(audioGraph);
        return services;
    }
    // Without an output device at launch the graph still comes up: opens are declined
    // with "no audio output device" until a device appears.
    services.audioGraph = makeDeviceAudioGraph(*mainQueue);
    return services;
}
} // namespace

DocumentContentView::DocumentContentView(std::shared_ptr<MainQueue> mainQueue, DelayScheduler& scheduler,
                                         AppSettings& settings, std::unique_ptr<AudioGraph> audioGraph,
                                         QWidget* parent)
    : QWidget(parent)
    , mainQueue_(std::move(mainQueue))
    , settings_(settings)
    , coordinator_(std::make_unique<DocumentOpenCoordinator>(coordinatorServices(mainQueue_, std::move(audioGraph))))
    , teardown_(scheduler)
{
    setMinimumSize(1270, 700);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    title_ = new QLabel;
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    detail_ = new QLabel;
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_ = new QLabel;
    status_->setWordWrap(true);
    layout->addWidget(title_);
    layout->addWidget(detail_);
    layout->addWidget(status_);
    layout->addStretch(1);

    connect(&AppCommandBus::shared(), &AppCommandBus::appCommand, this, &DocumentContentView::onCommand);
    connect(coordinator_.get(), &DocumentOpenCoordinator::sessionChanged, this, &DocumentContentView::refresh);
    connect(coordinator_.get(), &DocumentOpenCoordinator::outcomeSerialChanged, this, &DocumentContentView::refresh);
    connect(coordinator_.get(), &DocumentOpenCoordinator::activeOpenChanged, this, &DocumentContentView::refresh);
    refresh();
}

DocumentContentView::~DocumentContentView()
{
    if (participant_ && AppTerminationCoordinator::hasShared())
        AppTerminationCoordinator::shared().unmountParticipant(*participant_);
}

QString DocumentContentView::titleText() const { return title_->text(); }
QString DocumentContentView::detailText() const { return detail_->text() + "\n" + status_->text(); }

void DocumentContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    teardown_.cancel();
    if (!participant_ && AppTerminationCoordinator::hasShared()) {
        participant_ = AppTerminationCoordinator::shared().mountParticipant([this](std::function<void()> done) {
            coordinator_->close();
            done();
        });
    }
}

void DocumentContentView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    teardown_.schedule([this] {
        if (participant_ && AppTerminationCoordinator::hasShared())
            AppTerminationCoordinator::shared().unmountParticipant(*participant_);
        participant_.reset();
        coordinator_->close();
    });
}

void DocumentContentView::onCommand(const AppCommand& command)
{
    if (!isVisible())
        return; // only the main view on screen receives commands
    switch (command.kind) {
    case AppCommand::Kind::openAAFFile:
        lastRequestedName_ = QString::fromStdString(command.url.filename().string());
        coordinator_->open(command.url, command.grant,
                           settings_.boolValue(QString::fromLatin1(settingKeys::playRenderedEffects), true));
        break;
    case AppCommand::Kind::openAAF: chooseAndOpen(); break;
    case AppCommand::Kind::togglePlayback:
        if (!coordinator_->session())
            break;
        if (playing_) {
            coordinator_->engine().pause();
            playing_ = false;
        } else {
            playing_ = coordinator_->engine().play();
        }
        refresh();
        break;
    default: break; // the timeline and transport arrive with the main view
    }
}

void DocumentContentView::chooseAndOpen()
{
    if (!AppTerminationCoordinator::hasShared() || AppTerminationCoordinator::shared().isTerminating())
        return;
    auto* dialog = new QFileDialog(window(), QStringLiteral("Open AAF"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("AAF files (*.aaf *.AAF)"));
    if (const auto folder = rememberedFolder(RememberedFolderKind::aaf))
        dialog->setDirectory(QString::fromStdString(folder->string()));
    // The modal-depth contract: held for exactly the panel's run.
    auto session = std::make_shared<AppTerminationCoordinator::ModalSession>(AppTerminationCoordinator::shared());
    connect(dialog, &QFileDialog::finished, this, [this, dialog, session]() mutable {
        session.reset();
        const QStringList files = dialog->selectedFiles();
        if (dialog->result() != QDialog::Accepted || files.isEmpty())
            return;
        const std::filesystem::path url = files.front().toStdString();
        rememberFolder(url.parent_path(), RememberedFolderKind::aaf);
        postOpenAAFFile(url, std::make_shared<InputGrant>(url));
    });
    dialog->open();
}

void DocumentContentView::refresh()
{
    const auto& session = coordinator_->session();
    if (!session || session->id != shownSession_) {
        playing_ = false; // a new document starts parked
        shownSession_ = session ? session->id : Uuid{};
    }
    if (session) {
        const auto& name = session->document.compositionName;
        title_->setText(name && !name->empty() ? QString::fromStdString(*name)
                                               : QString::fromStdString(session->url.filename().string()));
        detail_->setText(QString::fromStdString(session->url.string()) + "\n" + documentSummaryText(*session));
    } else {
        title_->setText(QStringLiteral("No document open"));
        detail_->setText(QStringLiteral("Choose File \u2192 Open AAF\u2026 (Ctrl+O) to open a turnover."));
    }
    QString status;
    if (coordinator_->activeOpen())
        status = QStringLiteral("Preparing playback\u2026");
    else if (playing_)
        status = QStringLiteral("Playing \u2014 Space stops.");
    else if (const auto& outcome = coordinator_->lastOutcome())
        status = openOutcomeText(*outcome, lastRequestedName_);
    status_->setText(status);
}

MainWindow::MainWindow(std::shared_ptr<MainQueue> mainQueue, DelayScheduler& scheduler, AppSettings& settings,
                       std::unique_ptr<AudioGraph> audioGraph, QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("turnvale.main"));
    setWindowTitle(QStringLiteral("Turnvale"));
    content_ = new DocumentContentView(std::move(mainQueue), scheduler, settings, std::move(audioGraph));
    setCentralWidget(content_);
    resize(1500, 820);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    MainWindowOpener::open() = [this] {
        show();
        raise();
        activateWindow();
    };
    MainWindowOpener::isMounted() = true;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the window comes back through MainWindowOpener.
    event->accept();
    hide();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    MainWindowOpener::isMounted() = false;
}

} // namespace turnvale
