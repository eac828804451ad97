/*
 * Computes the size and place of the window, of the overlay box and of the label inside it, and
 * lists the entries of the size menu. The functions share no state and work only from the numbers
 * passed in. Three of them produce a WindowSize for a picture, which placeAroundCentre can turn
 * into a frame on the screen.
 */
#include "Lumenhold/WindowGeometry.h"

#include "Turnvale/playback/HelperProtocolText.h"

#include <algorithm>
#include <cmath>

namespace lumenhold {

WindowSize contentSizeForLoad(int width, int height)
{
    // 1920 x 1080 gives 640 x 360. The floor of 0.1 limits the height to 6400 for a very narrow
    // picture and keeps a width of zero from becoming a zero divisor.
    const double aspect = height >= 1 ? std::max(static_cast<double>(width) / height, 0.1) : 16.0 / 9.0;
    return {640, std::round(640 / aspect)};
}

WindowSize fitContentSize(std::optional<WindowRect> visibleArea, int nativeWidth, int nativeHeight)
{
    const WindowRect area = visibleArea.value_or(WindowRect{0, 0, 1280, 720});
    const double w = std::max(area.width, 160.0);
    const double h = area.height >= 120 ? area.height : 120;
    const double aspect = static_cast<double>(nativeWidth) / nativeHeight;
    // A picture narrower in shape than the area is limited by the height, any other by the width:
    // in 1280 x 720, 1440 x 1080 becomes 960 x 720 and 1920 x 800 becomes 1280 x 533.
    if (aspect < w / h)
        return {std::round(aspect * h), std::round(h)};
    return {std::round(w), std::round(w / aspect)};
}

WindowSize scaledContentSize(std::string_view name, int nativeWidth, int nativeHeight, double pixelRatio)
{
    // "inf" and "nan" read as numbers but give no size; they count as unreadable.
    double factor = turnvale::helperprotocol::readDouble(name).value_or(1.0);
    if (!std::isfinite(factor))
        factor = 1.0;
    const double scale = pixelRatio > 0 ? pixelRatio : 2;
    // "0.5" of 1920 x 1080 at a ratio of 2 gives 480 x 270. A zero or negative factor ends at 1 x
    // 1.
    return {std::max(std::round(factor * nativeWidth / scale), 1.0),
        std::max(std::round(factor * nativeHeight / scale), 1.0)};
}

WindowRect placeAroundCentre(WindowRect current, WindowSize size, std::optional<WindowRect> visibleArea)
{
    WindowRect frame{current.x + current.width / 2 - size.width / 2, current.y + current.height / 2 - size.height / 2,
        size.width, size.height};
    if (visibleArea) {
        const WindowRect& area = *visibleArea;
        // The inner max keeps the upper limit from falling below the area's left edge, so a frame
        // wider than the area starts at that edge and overhangs on the right. The next line does
        // the same with the top edge.
        frame.x = std::min(std::max(frame.x, area.x), std::max(area.x, area.x + area.width - frame.width));
        frame.y = std::min(std::max(frame.y, area.y), std::max(area.y, area.y + area.height - frame.height));
    }
    return frame;
}

// The axis with the larger pull decides, vertical travel being turned into width first: from a
// 16:9 frame, dx 10 and dy 20 widen it by about 35.6.
WindowRect resizeDragFrame(WindowRect start, double dx, double dy)
{
    const double aspect = start.width / std::max(start.height, 1.0);
    // Dragging down (dy > 0 here) enlarges.
    const double delta = std::abs(dy) * aspect < std::abs(dx) ? dx : dy * aspect;
    // The height is derived from the limited width, so the aspect holds at the minimum too: a 16:9
    // frame stops at 200 x 112.5.
    const double width = std::max(start.width + delta, minimumDragWidth);
    return {start.x, start.y, width, width / aspect};
}

bool isInResizeCorner(double x, double y, double viewWidth, double viewHeight)
{
    return x >= viewWidth - resizeCornerSize && y >= viewHeight - resizeCornerSize;
}

std::vector<SizeMenuItem> sizeMenuItems(bool isFullScreen)
{
    // The empty pair is the separator. "Fit to Screen" and "Exit Full Screen" carry the same
    // token, so a receiver cannot tell them apart.
    return {{"25%", "0.25"}, {"50%", "0.5"}, {"100%", "1.0"}, {"", ""}, {"Fit to Screen", "fit"},
        isFullScreen ? SizeMenuItem{"Exit Full Screen", "fit"} : SizeMenuItem{"Full Screen", "fullscreen"}};
}

// A style value that is not a finite number ("nan", "inf" read as doubles)
// must not reach the painter: such sizes fall to the minimum, such positions
// to the view's edge.
double overlayFontSize(double viewHeight, double sizeFraction)
{
    const double size = viewHeight * sizeFraction;
    return std::isfinite(size) ? std::max(size, 8.0) : 8.0;
}

double overlayCornerRadius(double fontSize, bool boxEnabled) { return boxEnabled ? fontSize * 0.42 : 0; }

OverlayPlacement placeOverlay(
    double viewWidth, double viewHeight, double labelWidth, double labelHeight, double posX, double posY)
{
    // Half the label's height is added on either side: a 100 x 20 label gets a 120 x 31 box.
    const double boxWidth = std::round(labelWidth + labelHeight);
    const double boxHeight = std::round(labelHeight * 1.56);
    const auto finiteOrZero = [](double value) { return std::isfinite(value) ? value : 0.0; };
    double x = std::max(finiteOrZero(posX * viewWidth - boxWidth / 2), 0.0);
    // A box wider than the view starts at the left edge instead of getting a negative limit.
    x = viewWidth >= boxWidth ? std::min(x, viewWidth - boxWidth) : 0;
    // Measured from the bottom edge, then turned into a top-left origin.
    double fromBottom = std::max(finiteOrZero(viewHeight - posY * viewHeight - boxHeight / 2), 0.0);
    fromBottom = viewHeight >= boxHeight ? std::min(fromBottom, viewHeight - boxHeight) : 0;
    // With a view 720 high, posY 0.9 and a box 31 high, fromBottom is 56.5, rounded to 57, and the
    // top is 632.
    const double top = viewHeight - std::round(fromBottom) - boxHeight;
    return {{std::round(x), top, boxWidth, boxHeight},
        {std::round((boxWidth - labelWidth) / 2), std::round((boxHeight - labelHeight) / 2), labelWidth, labelHeight}};
}

} // namespace lumenhold
