/*
 * Shared support for tests of painted overlays. It supplies the application object, a ticker
 * without real time, and helpers to make an image and compare its pixels. An overlay hands its
 * work to ManualTicker, which stores it in a State; the test, holding the same State, decides when
 * it runs.
 */
#pragma once

#include "Turnvale/timeline-view/OverlayTicker.h"
#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QColor>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace turnvale::testing_views {

// One QApplication for the suite, on the offscreen platform.
inline QApplication& overlayApplication()
{
    return testsupport::offscreenApplication("TurnvaleTimelineOverlaysTests");
}

// An overlay's ticks and one-shot work, run by the test.
class ManualTicker final : public OverlayTicker {
public:
    struct State {
        std::function<void()> tick;
        std::vector<std::function<void()>> posted;
        // Runs the one-shot work queued so far.
        void runPosted()
        {
            auto work = std::move(posted);
            // The queue is emptied before the work runs, so an item that posts more adds to a
            // fresh queue and doesn't disturb the loop. The new item waits for the next call.
            posted.clear();
            for (auto& item : work) item();
        }
    };
    explicit ManualTicker(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void start(std::function<void()> tick) override { state_->tick = std::move(tick); }
    void stop() override { state_->tick = nullptr; }
    // A stored tick is the sole sign of running, so stop only has to drop it.
    bool isRunning() const override { return static_cast<bool>(state_->tick); }
    void postOnce(std::function<void()> work) override { state_->posted.push_back(std::move(work)); }

private:
    std::shared_ptr<State> state_;
};

inline QImage blankImage(int width, int height, QColor fill = QColor(0, 0, 0, 0))
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Colours compared by channel within `tolerance`.
inline bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

inline QColor pixel(const QImage& image, double x, double y)
{
    // Rounds down, so 50.5 reads pixel 50.
    return image.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

} // namespace turnvale::testing_views
