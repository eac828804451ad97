/*
 * Lets a widget test tick live readouts by hand and check what was painted. The test builds a
 * driver around a ticker it fires itself, so no real timer decides when updates come, then renders
 * the widget to an image and counts the pixels near an expected colour.
 */
#pragma once

#include "Turnvale/transport/LiveReadoutDriver.h"
#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

namespace turnvale::test {

inline QApplication& application()
{
    return testsupport::offscreenApplication("deck-tests");
}

// Put first in a fixture so the application exists before any widget member.
struct AppFirst {
    AppFirst() { application(); }
};

class HandTicker final : public ReadoutTicker {
public:
    void setCallback(std::function<void()> cb) override { callback = std::move(cb); }
    void start() override { active = true; }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    // A tick fired before start() or after stop() reaches nobody, as with a real timer.
    void fire() { if (active && callback) callback(); }
    std::function<void()> callback;
    bool active = false;
};

struct DriverWithTicker {
    // Non-owning: the ticker is handed to the driver, so use this pointer only while the driver
    // lives.
    HandTicker* ticker;
    std::shared_ptr<LiveReadoutDriver> driver;
    DriverWithTicker()
    {
        auto owned = std::make_unique<HandTicker>();
        ticker = owned.get();
        driver = std::make_shared<LiveReadoutDriver>(std::move(owned));
    }
};

inline QImage render(QWidget& widget)
{
    widget.ensurePolished();
    // Each side becomes the larger of hint and current size: 100x20 with a hint of 60x30 becomes
    // 100x30.
    if (widget.size().isEmpty() || widget.size() != widget.sizeHint())
        widget.resize(widget.sizeHint().expandedTo(widget.size()));
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// Pixels close to `color` inside `area`.
inline int countNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 40)
{
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison is strict: at tolerance 40 a channel may be off by 39 but not by 40.
            if (c.alpha() > 200 && std::abs(c.red() - color.red()) < tolerance &&
                std::abs(c.green() - color.green()) < tolerance && std::abs(c.blue() - color.blue()) < tolerance)
                ++n;
        }
    }
    return n;
}

} // namespace turnvale::test
