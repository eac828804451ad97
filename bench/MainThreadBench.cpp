// How long the main thread keeps others waiting while the program plays: the
// main window (offscreen) over the machine's output device, which is a null
// sink of the bench's own PulseAudio server at 48 kHz, opens a turnover, waits
// until its waveforms are built, then plays it for 5 s and stops. A probe
// thread posts a call to the main thread every millisecond and measures how
// long it waits to run, from the press of play to half a second after the
// press of stop (the presses count as waits of their own length):
// - play_max_ms: the longest wait, against 16 ms (ratio at most 1 meets it);
// - play_p99_ms: the 99th percentile of the waits.
// Medians over the iterations; *_worst is the worst iteration. heard = 1 when
// the null sink's monitor had sound during every playback.
//
// The files: the large_32x400 fixture and turnovers of 16, 64 and 256 tracks
// over linked WAVE sources, made here. Needs pulseaudio, pactl and parec.
//
// BM_AudioExportMainThread, clips:12800 and clips:128000: the window opens a
// turnover of 32 tracks of 40 ms clips over 80 linked WAVE sources (made in
// the run's scratch folder when first asked for), selects every clip and
// exports them all as Broadcast WAVE files without handles into an empty
// folder in the user's home, its dialog answered as soon as it is up. The same probe measures
// the main thread's waits, each beside the aim of 100 ms (*_ratio):
// - start_max_ms: the longest from the click on Export to 1 s after the
//   progress sheet is up (the dialog's own nested loop answers the probe);
// - during_max_ms: the longest while the files are written;
// - end_max_ms: the longest of those posted in the 3 s before the outcome
//   sheet is up, until it is drawn;
// and start_cpu_ms, the main thread's CPU time from the click to the progress
// sheet; files_per_s, how fast the files were written. Medians over the
// iterations (TURNVALE_EXPORT_BENCH_ITERATIONS, default 1); *_worst is the worst.

// Before Qt's headers: the walker fixtures use names Qt defines as macros.
#include "bench/BenchProcesses.h"
#include "bench/GeneratedTurnover.h"

#include "Keelson/storage/HugePageMemory.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/widgets/MainContentView.h"
#include "Turnvale/main-window/widgets/MainWindow.h"
#include "Turnvale/main-window/widgets/MainWindowExportSheets.h"
#include "Turnvale/main-window/widgets/PreparingPlaybackOverlay.h"
#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"

#include <benchmark/benchmark.h>

// Brings Qt's keywords: after the libraries' headers, which use them as names.
#include "bench/BenchEventLoop.h"
#include "bench/BenchWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include <time.h>

namespace {

using namespace benchprocess;
using namespace turnvale;

constexpr double kBlockLimitMs = 16;
constexpr auto kPlaySpan = 5s;

// Posts a call to the main thread every millisecond and keeps how long each
// waited, with the time it was posted.
class MainThreadProbe {
public:
    struct Wait {
        Clock::time_point posted;
        double milliseconds;
    };

    MainThreadProbe() : thread_([this](std::stop_token stop) { run(stop); }) {}
    ~MainThreadProbe()
    {
        thread_.request_stop();
        // The last call may still wait for the event loop.
        while (!finished_.try_acquire()) runFor(5ms);
    }

    // The waits of the calls posted in [from, to].
    std::vector<double> waitsPostedBetween(Clock::time_point from, Clock::time_point to)
    {
        std::lock_guard guard(lock_);
        std::vector<double> found;
        for (const Wait& wait : waits_)
            if (wait.posted >= from && wait.posted <= to)
                found.push_back(wait.milliseconds);
        return found;
    }

private:
    void run(std::stop_token stop)
    {
        while (!stop.stop_requested()) {
            const auto posted = Clock::now();
            auto answered = std::make_shared<std::binary_semaphore>(0);
            QMetaObject::invokeMethod(
                qApp, [answered] { answered->release(); }, Qt::QueuedConnection);
            answered->acquire();
            const double waited = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
            {
                std::lock_guard guard(lock_);
                waits_.push_back({posted, waited});
            }
            std::this_thread::sleep_for(1ms);
        }
        finished_.release();
    }

    std::mutex lock_;
    std::vector<Wait> waits_;
    std::binary_semaphore finished_{0};
    std::jthread thread_;
};

struct RunFigures {
    double maxMs = 0;
    double p99Ms = 0;
    bool heard = false;
};

std::optional<RunFigures> runOnce(benchmark::State& state, const PrivateSoundServer& sound, const fs::path& file)
{
    ScratchFolder home("turnvale-bench");
    AppSettings settings(QString::fromStdString((home / "settings.ini").string()));
    auto window = std::make_unique<MainWindow>(std::make_shared<QtMainQueue>(), settings);
    window->show();
    MainContentView& view = window->content();
    view.model().openDocument(file, std::make_shared<FileAccess>(file));
    const bool opened = runUntil(
        [&] {
            return view.model().session() != nullptr
                && view.coordinator().preparing().phase() == PreparingPlaybackState::Phase::idle
                && view.timeline()->canvas()->inputs().document != nullptr;
        },
        120s);
    WaveformComputeService& waveforms = view.coordinator().waveforms();
    const bool built = opened
        && runUntil(
            [&] {
                return waveforms.totalEssenceCount() > 0
                    && waveforms.completedEssenceCount() == waveforms.totalEssenceCount();
            },
            120s);
    if (!built) {
        state.SkipWithError(("the open did not finish: " + file.string()).c_str());
        return std::nullopt;
    }
    runFor(1s);

    RunFigures figures;
    std::vector<double> waits;
    {
        MainThreadProbe probe;
        runFor(100ms);
        // The presses themselves run on the main thread: each is a wait of its
        // own length too, should no probe call be pending then.
        const auto timed = [&] {
            const auto start = Clock::now();
            view.model().togglePlayback();
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        const auto from = Clock::now();
        const double play = timed();
        runFor(1s);
        auto heard = std::async(std::launch::async, [&sound] { return sound.hearsSound(); });
        runFor(std::chrono::duration_cast<std::chrono::milliseconds>(kPlaySpan - 1s));
        runUntil([&] { return heard.wait_for(0s) == std::future_status::ready; }, 10s);
        figures.heard = heard.get();
        const double stop = timed();
        runFor(500ms);
        waits = probe.waitsPostedBetween(from, Clock::now());
        waits.push_back(play);
        waits.push_back(stop);
    }
    if (waits.empty()) {
        state.SkipWithError("the probe measured nothing");
        return std::nullopt;
    }
    std::sort(waits.begin(), waits.end());
    figures.maxMs = waits.back();
    figures.p99Ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    window.reset();
    runFor(100ms);
    return figures;
}

PrivateSoundServer* soundServer()
{
    static PrivateSoundServer server;
    return server.ready() ? &server : nullptr;
}

void mainThreadWhilePlaying(benchmark::State& state, const std::function<fs::path()>& file)
{
    PrivateSoundServer* sound = soundServer();
    if (sound == nullptr) {
        state.SkipWithError("no private PulseAudio server");
        return;
    }
    const fs::path path = file();
    if (!fs::exists(path)) {
        state.SkipWithError(("not found: " + path.string()).c_str());
        return;
    }
    std::vector<double> maxima, p99s;
    double heard = 1;
    for (auto _ : state) {
        const auto figures = runOnce(state, *sound, path);
        if (!figures)
            return;
        maxima.push_back(figures->maxMs);
        p99s.push_back(figures->p99Ms);
        heard = std::min(heard, figures->heard ? 1.0 : 0.0);
    }
    const double worst = maximum(maxima);
    state.counters["play_max_ms"] = median(maxima);
    state.counters["play_max_ratio"] = median(maxima) / kBlockLimitMs;
    state.counters["play_max_ratio_worst"] = worst / kBlockLimitMs;
    state.counters["play_p99_ms"] = median(p99s);
    state.counters["heard"] = heard;
}

constexpr double kExportAimMs = 100;
constexpr int kExportTracks = 32;
constexpr int kExportSources = 80;

int exportIterations() { return benchwindow::iterationsFrom("TURNVALE_EXPORT_BENCH_ITERATIONS", 1); }

// 32 tracks of 40 ms clips (one edit unit at 25 fps), so that even 128,000
// files stay small.
fs::path exportTurnoverOf(int clips)
{
    const fs::path own = runScratchFolder() / ("export" + std::to_string(clips));
    const fs::path path = own / ("export_" + std::to_string(clips) + ".aaf");
    if (!fs::exists(path))
        benchturnover::writeGeneratedTurnover(
            own, path.stem().string(), kExportTracks, clips / kExportTracks, kExportSources, 4, 1);
    return path;
}

double threadCPUms()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct ExportFigures {
    double startMaxMs = 0;
    double duringMaxMs = 0;
    double endMaxMs = 0;
    double startCPUms = 0;
    double filesPerSecond = 0;
};

double longest(const std::vector<double>& waits) { return waits.empty() ? 0 : maximum(waits); }

std::optional<ExportFigures> exportOnce(benchmark::State& state, const fs::path& file, int clips)
{
    // The policy refuses the temporary folder: the files go into the user's home.
    const char* user = std::getenv("HOME");
    ScratchFolder stems(user != nullptr ? fs::path(user) : fs::current_path(), "turnvale-bench-stems");
    const fs::path destination = stems.path();
    benchwindow::ShownWindow shown;
    auto& window = shown.window;
    MainContentView& view = shown.view();
    MainWindowModel& model = shown.model();
    if (const auto why = benchwindow::openAndSelectEveryClip(view, file, clips)) {
        state.SkipWithError(why->c_str());
        return std::nullopt;
    }
    MainWindowExportSheets& sheets = view.exportSheets();
    sheets.exporter().audioExportOptions.extent = ClipExportExtent::timeline(0);
    model.handleAppCommand(AppCommand::plain(AppCommand::Kind::exportSelected));
    ExportSheet* sheet = sheets.exportSheet();
    if (sheet == nullptr) {
        state.SkipWithError("no export sheet was shown");
        return std::nullopt;
    }
    sheet->modeButton(ExportMode::audioFiles)->click();
    runFor(500ms);

    // The folder dialog, answered with the destination as soon as it is up;
    // an alert (the folder refused) ends the row.
    QTimer answer;
    int dialogs = 0;
    std::string alert;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible())
                continue;
            if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                ++dialogs;
                dialog->setDirectory(QString::fromStdString(destination.string()));
                static_cast<QDialog*>(dialog)->accept(); // as "Export Here" does
            } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                alert = (box->text() + QStringLiteral(" ") + box->informativeText()).toStdString();
                box->reject();
            }
        }
    });
    answer.start(5);

    ExportFigures figures;
    MainThreadProbe probe;
    runFor(100ms);
    const auto clicked = Clock::now();
    const double cpuAtClick = threadCPUms();
    sheet->exportButton()->click();
    if (!runUntil(
            [&] { return sheets.progressSheet() != nullptr || sheets.failureSheet() != nullptr || !alert.empty(); },
            600s)
        || sheets.progressSheet() == nullptr) {
        state.SkipWithError(("the export did not start: " + alert).c_str());
        return std::nullopt;
    }
    const auto started = Clock::now();
    figures.startCPUms = threadCPUms() - cpuAtClick;
    answer.stop();
    if (!runUntil([&] { return sheets.reportSheet() != nullptr || sheets.failureSheet() != nullptr; }, 3600s)
        || sheets.reportSheet() == nullptr) {
        state.SkipWithError("the export did not end with a report");
        return std::nullopt;
    }
    const auto reported = Clock::now();
    sheets.reportSheet()->repaint();
    QCoreApplication::processEvents();
    runFor(200ms);
    const auto drawn = Clock::now();
    const std::int64_t published = sheets.reportSheet()->model().outcome().publishedDeliverables;
    if (published != clips || dialogs != 1) {
        state.SkipWithError(("the export wrote " + std::to_string(published) + " files").c_str());
        return std::nullopt;
    }
    const auto afterStart = started + 1s;
    const auto endFrom = reported - 3s;
    figures.startMaxMs = longest(probe.waitsPostedBetween(clicked, afterStart));
    figures.duringMaxMs = longest(probe.waitsPostedBetween(afterStart, endFrom));
    figures.endMaxMs = longest(probe.waitsPostedBetween(endFrom, drawn));
    figures.filesPerSecond = clips / std::chrono::duration<double>(reported - started).count();
    sheets.reportSheet()->doneButton()->click();
    window.reset();
    runFor(100ms);
    return figures;
}

void audioExportMainThread(benchmark::State& state)
{
    if (soundServer() == nullptr) {
        state.SkipWithError("no private PulseAudio server");
        return;
    }
    const int clips = static_cast<int>(state.range(0));
    const fs::path file = exportTurnoverOf(clips);
    std::vector<double> starts, durings, ends, cpus, rates;
    for (auto _ : state) {
        const auto figures = exportOnce(state, file, clips);
        if (!figures)
            return;
        starts.push_back(figures->startMaxMs);
        durings.push_back(figures->duringMaxMs);
        ends.push_back(figures->endMaxMs);
        cpus.push_back(figures->startCPUms);
        rates.push_back(figures->filesPerSecond);
    }
    const auto report = [&](const std::string& name, const std::vector<double>& values) {
        state.counters[name + "_ms"] = median(values);
        state.counters[name + "_ratio"] = median(values) / kExportAimMs;
        state.counters[name + "_ratio_worst"] = maximum(values) / kExportAimMs;
    };
    report("start_max", starts);
    report("during_max", durings);
    report("end_max", ends);
    state.counters["start_cpu_ms"] = median(cpus);
    state.counters["files_per_s"] = median(rates);
}

} // namespace

int main(int argc, char** argv)
{
    keelson::configureProcessHeap(); // as the program does, before any thread
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The program's output device is the bench's null sink.
    if (PrivateSoundServer* sound = soundServer())
        ::setenv("PULSE_SERVER", sound->server().c_str(), 1);
    ScratchFolder home("turnvale-bench");
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    QApplication app(argc, argv);

    benchturnover::registerOverTurnovers("BM_MainThreadWhilePlaying", mainThreadWhilePlaying);
    benchmark::RegisterBenchmark("BM_AudioExportMainThread", audioExportMainThread)
        ->ArgName("clips")
        ->Arg(12800)
        ->Arg(128000)
        ->Iterations(exportIterations())
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WorkerPool::waitUntilEveryPoolIdle();
    return 0;
}
