#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The picture window's sizes and placements as pure functions. Coordinates
// are the screen's, in points, origin top-left, y growing downwards.
namespace lumenhold {

struct WindowSize {
    double width = 0;
    double height = 0;
    bool operator==(const WindowSize&) const = default;
};

struct WindowRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const WindowRect&) const = default;
};

// After a load the content is 640 points wide, its height following the
// picture's aspect (16:9 when the height is unknown).
WindowSize contentSizeForLoad(int width, int height);

// "fit": the picture's aspect within the screen's visible area (1280 x 720
// without a screen; never below 160 x 120).
WindowSize fitContentSize(std::optional<WindowRect> visibleArea, int nativeWidth, int nativeHeight);

// Any other size name: a scale factor (1.0 when it does not read as a
// number) of the native size over the screen's device pixel ratio (2 when unknown).
WindowSize scaledContentSize(std::string_view name, int nativeWidth, int nativeHeight, double pixelRatio);

// The new frame grows or shrinks around the current frame's centre and is
// kept within the visible area as far as it fits.
WindowRect placeAroundCentre(WindowRect current, WindowSize size, std::optional<WindowRect> visibleArea);

// A drag from the resize corner: the top-left stays, the starting aspect is
// kept, the width never drops below minimumDragWidth. dx, dy: mouse travel.
constexpr double resizeCornerSize = 28;
constexpr double minimumDragWidth = 200;
WindowRect resizeDragFrame(WindowRect start, double dx, double dy);
bool isInResizeCorner(double x, double y, double viewWidth, double viewHeight);

struct SizeMenuItem {
    std::string title; // empty for the separator
    std::string token;
    bool operator==(const SizeMenuItem&) const = default;
};
std::vector<SizeMenuItem> sizeMenuItems(bool isFullScreen);

// The timecode overlay within a view of width x height, for a label whose
// text measures labelWidth x labelHeight.
struct OverlayPlacement {
    WindowRect box;   // in the view
    WindowRect label; // in the box
    bool operator==(const OverlayPlacement&) const = default;
};
double overlayFontSize(double viewHeight, double sizeFraction);
double overlayCornerRadius(double fontSize, bool boxEnabled);
OverlayPlacement placeOverlay(
    double viewWidth, double viewHeight, double labelWidth, double labelHeight, double posX, double posY);

} // namespace lumenhold
