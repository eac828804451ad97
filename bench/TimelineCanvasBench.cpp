// The canvas of the large 32 x 400 turnover at the main window's size
// (1500 x 820, a minute of the timeline in view), per frame, against 8 ms:
// - CanvasDraw*: the renderer drawing the whole visible area, still and while
//   scrolling 8 points per frame (what a first draw, a zoom or a resize costs);
// - Window*: the timeline as the window shows it (the scroll view with the
//   canvas, its ruler, marker, playhead and meter overlays, offscreen), one
//   repaint per frame: still (the whole area exposed again), scrolling 8
//   points per frame by the scroll gesture, and the playhead moving at 1x over
//   60 frames a second. canvas_draws_per_frame counts the canvas's own draws.
// median_ms and p99_ms are wall times of the main thread's work for a frame,
// cpu_p99_ms the process's CPU time for it (Qt's helper threads included);
// p99_ratio = p99_ms / 8 (at most 1 meets it).

#include "Turnvale/main-window/widgets/TimelineCanvasScrollView.h"
#include "Turnvale/timeline-view/CanvasScrollMath.h"
#include "Turnvale/timeline-view/TimelineCanvasRenderer.h"
#include "Turnvale/timeline-view/TimelineCanvasView.h"
#include "Turnvale/timeline-view/TimelinePlayheadOverlayView.h"
#include "tests/Turnvale/timeline-view/TimelineCanvasTestSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace turnvale;

namespace {

// The 32 x 400 turnover opened once, its waveform peaks written.
canvastest::OpenedFixture* largeFixture()
{
    static std::unique_ptr<canvastest::OpenedFixture> fixture = []() -> std::unique_ptr<canvastest::OpenedFixture> {
        const auto path = canvastest::generatedFixture("large_32x400");
        if (!std::filesystem::exists(path))
            return nullptr;
        return std::make_unique<canvastest::OpenedFixture>(path);
    }();
    return fixture.get();
}

constexpr double kFrameLimitMs = 8;

// A window repaints as soon as asked instead of 5 ms later: set before the
// application exists.
const bool kRepaintAtOnce = ::setenv("QT_QPA_UPDATE_IDLE_TIME", "0", 1) == 0;

// Counts the paint events of every widget.
class PaintCounter : public QObject {
public:
    std::uint64_t paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

double percentile(std::vector<double> millis, double q)
{
    std::sort(millis.begin(), millis.end());
    const auto n = static_cast<double>(millis.size());
    const auto index = static_cast<std::size_t>(std::clamp(std::ceil(q * n) - 1, 0.0, n - 1));
    return millis[index];
}

void reportFrameTimes(
    benchmark::State& state, const std::vector<double>& millis, const std::vector<double>& cpuMillis = {})
{
    if (millis.empty())
        return;
    state.counters["median_ms"] = percentile(millis, 0.5);
    state.counters["p99_ms"] = percentile(millis, 0.99);
    state.counters["p99_ratio"] = percentile(millis, 0.99) / kFrameLimitMs;
    if (!cpuMillis.empty())
        state.counters["cpu_p99_ms"] = percentile(cpuMillis, 0.99);
}

double processCpuMillis()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One canvas draw per iteration; `scroll` pans 8 points between draws,
// 30 steps one way and 30 back, as a trackpad scroll does.
void canvasDraw(benchmark::State& state, bool scroll)
{
    canvastest::application();
    canvastest::OpenedFixture* fixture = largeFixture();
    if (fixture == nullptr) {
        state.SkipWithError("generated fixture large_32x400.aaf not found");
        return;
    }
    TimelineCanvasRenderer renderer;
    renderer.inputs.document = fixture->document;
    renderer.inputs.lookupIndex = fixture->lookupIndex;
    renderer.inputs.waveformStore = fixture->store;
    renderer.inputs.trackMonitorStates = TrackMonitorState::makeStates(*fixture->document);
    // The session's rate, as the window gives it.
    renderer.inputs.sessionSampleRateHz = fixture->document->predominantSampleRate().value_or(48000);
    // A minute of the timeline in view, as when working on a scene.
    TimelineViewport viewport = TimelineViewport::fitted(fixture->document.get());
    viewport.visibleDuration = std::min(viewport.visibleDuration, RationalTime(60, 1));
    renderer.inputs.viewport = viewport;
    const QRectF bounds(0, 0, 1500, 820);
    QImage image(1500, 820, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter warm(&image);
        renderer.draw(warm, bounds, bounds); // waveforms cached, as after the first frame
    }
    std::vector<double> millis;
    std::vector<double> cpuMillis;
    std::vector<double> waveformMillis;
    std::vector<double> laneMillis;
    std::int64_t frame = 0;
    for (auto _ : state) {
        if (scroll) {
            const double delta = (frame / 30) % 2 == 0 ? -8 : 8;
            if (const auto moved = canvasScrollPan(renderer.inputs.viewport, renderer.makeLayout(bounds), delta))
                renderer.inputs.viewport = *moved;
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuMillis();
        QPainter painter(&image);
        renderer.draw(painter, bounds, bounds);
        painter.end();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpuMillis.push_back(processCpuMillis() - cpuStart);
        waveformMillis.push_back(static_cast<double>(renderer.lastDrawTimings.waveformsNanos) / 1e6);
        laneMillis.push_back(static_cast<double>(renderer.lastDrawTimings.lanesNanos) / 1e6);
        benchmark::DoNotOptimize(image.constBits());
        ++frame;
    }
    reportFrameTimes(state, millis, cpuMillis);
    std::sort(waveformMillis.begin(), waveformMillis.end());
    std::sort(laneMillis.begin(), laneMillis.end());
    if (!waveformMillis.empty()) {
        state.counters["waveforms_median_ms"] = waveformMillis[waveformMillis.size() / 2];
        state.counters["lanes_median_ms"] = laneMillis[laneMillis.size() / 2];
    }
}

void BM_CanvasDrawVisibleArea(benchmark::State& state) { canvasDraw(state, false); }
void BM_CanvasDrawScrollSteps(benchmark::State& state) { canvasDraw(state, true); }

enum class WindowFrame { still, scroll, playhead };

// The timeline as the main window holds it, shown offscreen; each iteration
// changes what `frame` changes and lets the window paint.
void windowFrames(benchmark::State& state, WindowFrame frame)
{
    canvastest::application();
    canvastest::OpenedFixture* fixture = largeFixture();
    if (fixture == nullptr) {
        state.SkipWithError("generated fixture large_32x400.aaf not found");
        return;
    }
    TimelineCanvasScrollView view;
    view.resize(1500, 820);
    view.show();
    TimelineCanvasState value;
    value.document = fixture->document;
    value.lookupIndex = fixture->lookupIndex;
    value.displayIdentity =
        DisplayedDocumentIdentity{Uuid::random(), TimelineTrackOrder::documentTrackIDs(*fixture->document)};
    TimelineViewport viewport = TimelineViewport::fitted(fixture->document.get());
    viewport.visibleDuration = std::min(viewport.visibleDuration, RationalTime(60, 1));
    value.viewport = viewport;
    value.waveformStore = fixture->store;
    value.trackMonitorStates = TrackMonitorState::makeStates(*fixture->document);
    value.sessionSampleRateHz = fixture->document->predominantSampleRate().value_or(48000);
    // The playhead reads a clock that runs at 1x from a third of the view.
    double hostSeconds = 1000;
    const double startSeconds = viewport.visibleStart.seconds() + viewport.visibleDuration.seconds() / 3;
    TimelineCanvasCallbacks callbacks;
    callbacks.playheadProvider = [&] { return rationalFromSeconds(startSeconds + (hostSeconds - 1000)); };
    callbacks.playbackRateProvider = [] { return 0.0; }; // the reading as it is
    view.bind(callbacks);
    value.isPlaybackAnimating = frame == WindowFrame::playhead;
    view.configure(value);
    QCoreApplication::processEvents(); // everything drawn once
    TimelinePlayheadOverlayView& overlay = *view.playheadOverlay();
    overlay.animationTick(hostSeconds);
    QCoreApplication::processEvents();

    PaintCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    std::vector<double> millis;
    std::vector<double> cpuMillis;
    const std::uint64_t drawsBefore = view.canvas()->drawCount();
    std::int64_t index = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuMillis();
        switch (frame) {
        case WindowFrame::still:
            view.canvas()->update();
            break;
        case WindowFrame::scroll: {
            CanvasScrollInput pan;
            pan.hasPhase = true;
            pan.deltaX = (index / 30) % 2 == 0 ? -8 : 8;
            view.handleScroll(pan, true, 700);
            break;
        }
        case WindowFrame::playhead:
            hostSeconds += 1.0 / 60;
            overlay.animationTick(hostSeconds);
            break;
        }
        // Until the window has painted what changed.
        const std::uint64_t paintsBefore = counter.paints;
        while (counter.paints == paintsBefore && std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpuMillis.push_back(processCpuMillis() - cpuStart);
        ++index;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
    benchmark::DoNotOptimize(kRepaintAtOnce);
    reportFrameTimes(state, millis, cpuMillis);
    state.counters["canvas_draws_per_frame"] = static_cast<double>(view.canvas()->drawCount() - drawsBefore)
        / static_cast<double>(std::max<std::int64_t>(index, 1));
}

void BM_WindowStillFrames(benchmark::State& state) { windowFrames(state, WindowFrame::still); }
void BM_WindowScrollSteps(benchmark::State& state) { windowFrames(state, WindowFrame::scroll); }
void BM_WindowPlayheadFrames(benchmark::State& state) { windowFrames(state, WindowFrame::playhead); }

} // namespace

BENCHMARK(BM_CanvasDrawVisibleArea)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CanvasDrawScrollSteps)->Unit(benchmark::kMillisecond)->Iterations(240);
BENCHMARK(BM_WindowStillFrames)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_WindowScrollSteps)->Unit(benchmark::kMillisecond)->Iterations(240);
BENCHMARK(BM_WindowPlayheadFrames)->Unit(benchmark::kMillisecond)->Iterations(300);

BENCHMARK_MAIN();
