// How long the main thread is held by the export sheet of a big selection: the
// main window (offscreen) opens a turnover of 32 tracks over 80 linked WAVE
// sources (so each source's name is on 1 in 80 clips) and, once its waveforms
// are built, selects every clip; then, timed on the main thread with the
// events they leave:
// - open_ms: the Export command until the sheet is shown;
// - to_aaf_ms, to_audio_ms: a click on "AAF" (the sheet opens on Audio Files,
//   so this first switch builds the AAF inputs), then on "Audio Files";
// - frame_readout_ms: the live counters as each display frame reads them while
//   playing (mean of 200), beside a hundredth of a 60 Hz frame (*_ratio);
// and the sheet is cancelled. Medians over the iterations, each beside the
// aim of 100 ms (*_ratio, at most 1 meets it); *_worst is the worst ratio.
//
// Needs pulseaudio (a document opens only with an output device).
// Rows: clips:12800 and clips:128000 (the turnover made in the run's scratch
// folder when first asked for). TURNVALE_EXPORT_SHEET_BENCH_ITERATIONS sets the
// timed iterations (default 3).
//
// BM_ExportReportSheet, lines:128000: the outcome sheet of an audio export of
// that many files (its sums, a few notes and every file written), over a shown
// window, as the main window puts it up:
// - open_ms: from the outcome to the sheet shown and drawn;
// - scroll_ms: the "Written" list scrolled to its last line and drawn;
// - answer_ms: a queued call on the main thread answered while the sheet is up;
// each beside the aim of 100 ms (*_ratio).

// Before Qt's headers: the walker fixtures use names Qt defines as macros.
#include "bench/BenchProcesses.h"
#include "bench/GeneratedTurnover.h"

#include "Keelson/storage/HugePageMemory.h"
#include "Turnvale/export/widgets/ExportReportSheet.h"
#include "Turnvale/export/widgets/ExportSheet.h"
#include "Turnvale/main-window/MainWindowHandlers.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/widgets/MainContentView.h"
#include "Turnvale/main-window/widgets/MainWindow.h"
#include "Turnvale/main-window/widgets/MainWindowExportSheets.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/staging/WaveformComputeService.h"

#include <benchmark/benchmark.h>

// Brings Qt's keywords: after the libraries' headers, which use them as names.
#include "bench/BenchEventLoop.h"
#include "bench/BenchWindow.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace benchprocess;
using namespace turnvale;

constexpr double kAimMs = 100;
constexpr int kTracks = 32;
constexpr int kSources = 80;

// `action` on the main thread and the events it leaves behind, in milliseconds.
double timed(const std::function<void()>& action)
{
    const auto start = Clock::now();
    action();
    QCoreApplication::processEvents();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int timedIterations() { return benchwindow::iterationsFrom("TURNVALE_EXPORT_SHEET_BENCH_ITERATIONS", 3); }

fs::path turnoverOf(int clips)
{
    const fs::path own = runScratchFolder() / ("clips" + std::to_string(clips));
    const fs::path path = own / ("selection_" + std::to_string(clips) + ".aaf");
    if (!fs::exists(path))
        benchturnover::writeGeneratedTurnover(own, path.stem().string(), kTracks, clips / kTracks, kSources, 4);
    return path;
}

PrivateSoundServer* soundServer()
{
    static PrivateSoundServer server;
    return server.ready() ? &server : nullptr;
}

void exportSheetOfSelection(benchmark::State& state)
{
    if (soundServer() == nullptr) {
        state.SkipWithError("no private PulseAudio server");
        return;
    }
    const int clips = static_cast<int>(state.range(0));
    const fs::path file = turnoverOf(clips);
    benchwindow::ShownWindow shown;
    auto& window = shown.window;
    MainContentView& view = shown.view();
    MainWindowModel& model = shown.model();
    if (const auto why = benchwindow::openAndSelectEveryClip(view, file, clips)) {
        state.SkipWithError(why->c_str());
        return;
    }
    runFor(500ms);

    // What each display frame asks while playing: the live counters, which
    // show the selected clips' span (read once per selection, not per frame).
    constexpr int kFrames = 200;
    MainWindowHandlers& handlers = view.handlers();
    handlers.liveReadoutTexts(); // the span, once for this selection
    const auto framesStart = Clock::now();
    for (int frame = 0; frame < kFrames; ++frame) benchmark::DoNotOptimize(handlers.liveReadoutTexts());
    const double readoutMs = std::chrono::duration<double, std::milli>(Clock::now() - framesStart).count() / kFrames;

    std::vector<double> opens, toAAF, toAudio;
    MainWindowExportSheets& sheets = view.exportSheets();
    for (auto _ : state) {
        opens.push_back(timed([&] { model.handleAppCommand(AppCommand::plain(AppCommand::Kind::exportSelected)); }));
        ExportSheet* sheet = sheets.exportSheet();
        if (sheet == nullptr) {
            state.SkipWithError("no export sheet was shown");
            return;
        }
        sheet->modeButton(ExportMode::audioFiles)->click();
        QCoreApplication::processEvents();
        toAAF.push_back(timed([&] { sheet->modeButton(ExportMode::aaf)->click(); }));
        toAudio.push_back(timed([&] { sheet->modeButton(ExportMode::audioFiles)->click(); }));
        sheet->cancelButton()->click();
        runFor(100ms);
    }
    window.reset();
    runFor(100ms);

    const auto report = [&](const std::string& name, const std::vector<double>& values) {
        state.counters[name + "_ms"] = median(values);
        state.counters[name + "_ratio"] = median(values) / kAimMs;
        state.counters[name + "_ratio_worst"] = maximum(values) / kAimMs;
    };
    // Against a display frame of 60 Hz: at most 1 / 100 of it.
    state.counters["frame_readout_ms"] = readoutMs;
    state.counters["frame_readout_ratio"] = readoutMs / (1000.0 / 60 / 100);
    report("open", opens);
    report("to_aaf", toAAF);
    report("to_audio", toAudio);
}

// An audio export's outcome with `lines` lines under its lists.
ExportOutcome outcomeOfLines(int lines)
{
    constexpr int kNotes = 40;
    ExportOutcome outcome;
    outcome.kind = ExportOutcome::Kind::audioFiles;
    const int files = lines - kNotes;
    outcome.headline = "Exported " + std::to_string(files) + " audio files.";
    outcome.details = {std::to_string(files) + " files written to “Stems”.", "412.6 GB total."};
    for (int i = 0; i < kNotes; ++i)
        outcome.warnings.push_back(
            "“Dialogue " + std::to_string(i + 1) + "” was skipped — clip has no source reference.");
    outcome.writtenFiles.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i)
        outcome.writtenFiles.push_back("Reel 2 Dialogue Take " + std::to_string(i + 1) + ".wav");
    outcome.plannedDeliverables = files;
    outcome.publishedDeliverables = files;
    outcome.revealURL = runScratchFolder();
    return outcome;
}

void exportReportSheet(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    const ExportOutcome outcome = outcomeOfLines(lines);
    QWidget window;
    window.resize(1280, 800);
    window.show();
    runFor(100ms);

    std::vector<double> opens, scrolls, answers;
    for (auto _ : state) {
        ExportReportSheet* sheet = nullptr;
        opens.push_back(timed([&] {
            sheet = new ExportReportSheet(
                ExportReportSheetModel(outcome, "Reel 2.aaf", std::chrono::system_clock::now(), std::nullopt), &window);
            sheet->open();
            QCoreApplication::processEvents();
        }));
        auto* written = sheet->findChild<QAbstractScrollArea*>(QStringLiteral("Written list"));
        if (written == nullptr) {
            state.SkipWithError("the sheet shows no \"Written\" list");
            return;
        }
        scrolls.push_back(timed([&] {
            written->verticalScrollBar()->setValue(written->verticalScrollBar()->maximum());
            written->viewport()->repaint();
        }));
        answers.push_back(timed([&] {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
            loop.exec();
        }));
        sheet->doneButton()->click();
        delete sheet;
        runFor(50ms);
    }

    const auto report = [&](const std::string& name, const std::vector<double>& values) {
        state.counters[name + "_ms"] = median(values);
        state.counters[name + "_ratio"] = median(values) / kAimMs;
        state.counters[name + "_ratio_worst"] = maximum(values) / kAimMs;
    };
    report("open", opens);
    report("scroll", scrolls);
    report("answer", answers);
}

} // namespace

int main(int argc, char** argv)
{
    keelson::configureProcessHeap(); // as the program does, before any thread
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // A document opens only with an output device: the bench's null sink.
    if (PrivateSoundServer* sound = soundServer())
        ::setenv("PULSE_SERVER", sound->server().c_str(), 1);
    ScratchFolder home("turnvale-bench");
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    QApplication app(argc, argv);

    benchmark::RegisterBenchmark("BM_ExportSheetOfSelection", exportSheetOfSelection)
        ->ArgName("clips")
        ->Arg(12800)
        ->Arg(128000)
        ->Iterations(timedIterations())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ExportReportSheet", exportReportSheet)
        ->ArgName("lines")
        ->Arg(128000)
        ->Iterations(timedIterations())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WorkerPool::waitUntilEveryPoolIdle();
    return 0;
}
