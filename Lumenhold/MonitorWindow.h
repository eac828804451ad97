#pragma once

#include "Lumenhold/FrameDecoder.h"
#include "Lumenhold/TCOverlayStyle.h"
#include "Lumenhold/WindowGeometry.h"

#include <functional>
#include <optional>
#include <string>

namespace lumenhold {

// What the controller needs of the picture window: a borderless floating
// window that never takes the keyboard focus, showing the latest picture
// under the timecode overlay. Frame and content are the same rectangle (the
// window has no decorations). Main thread.
class MonitorWindow {
public:
    virtual ~MonitorWindow() = default;

    virtual bool exists() const = 0;
    // Makes the window with this content size, centred on the screen.
    virtual void create(WindowSize contentSize) = 0;
    virtual void showWindow() = 0; // without activating the program
    virtual void hideWindow() = 0;

    virtual WindowRect frame() const = 0;
    virtual void setFrame(WindowRect frame) = 0;
    // The window's screen (or the main screen): its whole and visible frames.
    virtual std::optional<WindowRect> screenFrame() const = 0;
    virtual std::optional<WindowRect> screenVisibleFrame() const = 0;
    virtual double pixelRatio() const = 0;
    virtual void setOpaque(bool opaque) = 0;
    // Keeps resizes at width : height; nothing lifts the constraint.
    virtual void setContentAspectRatio(std::optional<WindowSize> ratio) = 0;

    virtual void present(const DecodedFrame& frame) = 0;
    virtual void clearPicture() = 0;
    // The overlay's style and text; the box shows when `boxShown`.
    virtual void showOverlay(const TCOverlayStyle& style, const std::string& text, bool boxShown) = 0;
};

// The per-refresh tick: calls back with the host time (steady clock, seconds)
// at which the coming refresh will be shown. Main thread.
class FrameTicker {
public:
    virtual ~FrameTicker() = default;
    virtual void start(std::function<void(double targetSeconds)> onTick) = 0;
    virtual void stop() = 0;
};

} // namespace lumenhold
