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

// Before Qt's headers: the walker fixtures use names Qt defines as macros.
#include "bench/BenchProcesses.h"
#include "bench/GeneratedTurnover.h"

#include "Keelson/storage/HugePageMemory.h"
#include "Turnvale/main-window/MainWindowModel.h"
#include "Turnvale/main-window/widgets/MainContentView.h"
#include "Turnvale/main-window/widgets/PreparingPlaybackOverlay.h"
#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"
#include "Turnvale/opening/DocumentOpenCoordinator.h"
#include "Turnvale/platform/QtMainQueue.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/shell/AppSettings.h"
#include "Turnvale/shell/FileAccess.h"
#include "Turnvale/main-window/widgets/MainWindow.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"

#include <benchmark/benchmark.h>

// Brings Qt's keywords: after the libraries' headers, which use them as names.
#include "bench/BenchEventLoop.h"

#include <QApplication>
#include <QEventLoop>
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WorkerPool::waitUntilEveryPoolIdle();
    return 0;
}
