#pragma once

#include "Turnvale/platform/audio/AudioGraph.h"

#include <chrono>

namespace turnvale {

class PulsePlayback;

// What the device tests reach inside the output, and nothing of the program uses: a tap
// on every frame handed to the sound server, and a stream made to overfill. The device
// graph passes a tap set on it on to each stream it opens. Main thread, before the
// stream starts.
struct OutputTestSeam {
    static void setWriteTap(AudioGraph& graph, OutputWriteTap tap, void* context)
    {
        graph.setOutputWriteTap(tap, context);
    }
    // `tap` is called on the writer each time it took a cut, before the cut is made (a
    // test holds the writer there).
    static void setCutTakenTap(AudioGraph& graph, void (*tap)(void*), void* context)
    {
        graph.setCutTakenTap(tap, context);
    }
    static void overfill(PulsePlayback& playback);
    // How long the device graph's start() waits for the output to come up before it
    // leaves it to come up on its own (the window's bound, unless a test that judges
    // what the output plays, not the window, waits longer). Any thread.
    static void setOpeningWait(std::chrono::milliseconds wait);
    static std::chrono::milliseconds openingWait();
    // What a device search (startOutputDeviceSearch) answered within `wait`: none yet,
    // "unknown" (a server that took the connection and did not answer), no default
    // output, or one.
    enum class SearchAnswer { none, unknown, noDevice, device };
    static SearchAnswer searchAnswer(OutputDeviceSearch& search, std::chrono::milliseconds wait);
};

} // namespace turnvale
