#include "Turnvale/timeline-view/CanvasScrollMath.h"
#include "Turnvale/timeline-view/TimelineCanvasRenderer.h"
#include "tests/Turnvale/timeline-view/TimelineCanvasTestSupport.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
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

void reportFrameTimes(benchmark::State& state, std::vector<double>& millis)
{
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double q) {
        const auto n = static_cast<double>(millis.size());
        const auto index = static_cast<std::size_t>(std::clamp(std::ceil(q * n) - 1, 0.0, n - 1));
        return millis[index];
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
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
        QPainter painter(&image);
        renderer.draw(painter, bounds, bounds);
        painter.end();
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        waveformMillis.push_back(static_cast<double>(renderer.lastDrawTimings.waveformsNanos) / 1e6);
        laneMillis.push_back(static_cast<double>(renderer.lastDrawTimings.lanesNanos) / 1e6);
        benchmark::DoNotOptimize(image.constBits());
        ++frame;
    }
    reportFrameTimes(state, millis);
    std::sort(waveformMillis.begin(), waveformMillis.end());
    std::sort(laneMillis.begin(), laneMillis.end());
    if (!waveformMillis.empty()) {
        state.counters["waveforms_median_ms"] = waveformMillis[waveformMillis.size() / 2];
        state.counters["lanes_median_ms"] = laneMillis[laneMillis.size() / 2];
    }
}

void BM_CanvasDrawVisibleArea(benchmark::State& state) { canvasDraw(state, false); }
void BM_CanvasDrawScrollSteps(benchmark::State& state) { canvasDraw(state, true); }

} // namespace

BENCHMARK(BM_CanvasDrawVisibleArea)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_CanvasDrawScrollSteps)->Unit(benchmark::kMillisecond)->Iterations(240);

BENCHMARK_MAIN();
