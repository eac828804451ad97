#pragma once

#include "Lumenhold/FrameDecoder.h"
#include "Lumenhold/PanelGeometry.h"
#include "Lumenhold/TCOverlayStyle.h"

#include <functional>
#include <optional>
#include <string>

namespace lumenhold {

// What the controller needs of the picture panel: a borderless floating
// window that never takes the keyboard focus, showing the latest picture
// under the timecode overlay. Frame and content are the same rectangle (the
// panel has no decorations). Main thread.
class MonitorWindow {
public:
    virtual ~MonitorWindow() = default;

    virtual bool exists() const = 0;
    // Makes the panel with this content size, centred on the screen.
    virtual void create(PanelSize contentSize) = 0;
    virtual void orderFront() = 0; // without activating the program
    virtual void orderOut() = 0;

    virtual PanelRect frame() const = 0;
    virtual void setFrame(PanelRect frame) = 0;
    // The panel's screen (or the main screen): its whole and visible frames.
    virtual std::optional<PanelRect> screenFrame() const = 0;
    virtual std::optional<PanelRect> screenVisibleFrame() const = 0;
    virtual double backingScale() const = 0;
    virtual void setOpaque(bool opaque) = 0;
    // Keeps resizes at width : height; nothing lifts the constraint.
    virtual void setContentAspectRatio(std::optional<PanelSize> ratio) = 0;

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
