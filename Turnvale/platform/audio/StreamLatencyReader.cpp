#include "Turnvale/platform/audio/StreamLatencyReader.h"

namespace turnvale {

namespace {

// The latency is read from the server's reading of the read index, carried on at the
// sink's pace. A busy server (PipeWire's pipewire-pulse under load) answers late and
// its sink does not keep that pace meanwhile: a reading older than this is not taken,
// and is tried again soon, for half a second at most (25 looks 20 ms apart), and then
// taken as it is: a server that never answers that soon. One while the stream refills
// is put off for a tenth of a second of those at most: a busy machine keeps it from
// filling, and a server that keeps less than the length asked (PipeWire about half)
// leaves the writer rarely waiting.
constexpr double kFreshReadingSeconds = 0.025;
constexpr unsigned int kMostPutOffReadings = 25;
constexpr unsigned int kMostRefillingPutOffs = 5;

// The stream's timing is the latency at the moment it is read; the callbacks
// come in bursts, so that moment's place between bursts would make the figure
// jump by a burst's length. Carried back to the latest callback it is the delay
// from the end of the audio last rendered to when it is heard.
double latencyAtLastCallback(double measuredSeconds, std::int64_t measuredAtNanos, std::int64_t lastCallbackNanos)
{
    if (lastCallbackNanos == 0)
        return measuredSeconds;
    const double since = static_cast<double>(measuredAtNanos - lastCallbackNanos) * 1e-9;
    if (!(since >= 0 && since < 1.0))
        return measuredSeconds;
    return measuredSeconds + since;
}

} // namespace

StreamLatencyReader::Look StreamLatencyReader::look(const Stream& stream)
{
    Look look;
    // A server that takes nothing for longer than the stream holds has stopped
    // (or its sink stalls), while its timing runs on as if it played: the latency
    // read then falls towards nothing and would put the sound at the render's end
    // once it goes on. Timed from the latest render, this is enough however old the
    // server's last answer: a figure is carried back to that render by at least as
    // much as the stream's count of what it holds (run on at the sink's pace) fell
    // since, so within this time (under a second) none is below that count at the
    // render, which the writer keeps at the length as long as the server asks for
    // more (it may render on for a while into a server that stands).
    const double holdsSeconds = (stream.periods + 1) * stream.periodSeconds;
    if (const std::int64_t last = stream.lastRenderNanos();
        last != 0 && static_cast<double>(clock_() - last) * 1e-9 > holdsSeconds) {
        // Once it goes on, its reading from before the stop is old: readings put off
        // just before the stand must not shorten the wait for a fresh one.
        putOffReadings_ = 0;
        look.next = Next::standing;
        return look;
    }
    // The figures are carried back to the render last before them: read before the
    // timing, it ended before the moment they are for (on the same clock, to the
    // microsecond the timing is stamped in). One that ran while they were taken may
    // or may not be counted in them, and they are taken again shortly.
    const std::int64_t lastRender = stream.lastRenderNanos();
    look.timing = stream.timing();
    const std::optional<PulsePlayback::Timing>& timing = look.timing;
    const bool renderedMeanwhile = stream.lastRenderNanos() != lastRender;
    const auto atLastRender = [&](double seconds) {
        return latencyAtLastCallback(seconds, timing->takenNanos, lastRender);
    };
    if (timing && timing->keptSeconds && !renderedMeanwhile)
        look.keptLatencySeconds = atLastRender(timing->latencySeconds - timing->bufferSeconds + *timing->keptSeconds);
    // A stream still refilling holds less than it will in a few periods: the figure
    // would put the renders to come ahead of their sound. An old reading is off by
    // what the sink did not play meanwhile. Both are put off on one count, so that a
    // server whose fresh readings come while its stream refills (PipeWire's grown
    // stream) is still read within a tenth of a second.
    if (timing
        && (timing->readingAgeSeconds > kFreshReadingSeconds || renderedMeanwhile
            || (timing->refilling && putOffReadings_ < kMostRefillingPutOffs))
        && putOffReadings_++ < kMostPutOffReadings) {
        look.next = Next::putOff;
        return look;
    }
    putOffReadings_ = 0;
    if (timing)
        look.latencySeconds = atLastRender(timing->latencySeconds);
    look.next = Next::interval;
    return look;
}

} // namespace turnvale
