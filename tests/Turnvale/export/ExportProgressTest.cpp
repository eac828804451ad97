/*
 * Pins the text and the fraction that export progress is shown with, and the meter that says how
 * many bytes have reached the disk. The clock and the disk counter are plain variables which the
 * tests change between calls, so intervals are exact and nothing sleeps. The tracker remembers
 * earlier calls, so within a test the order of the calls is part of what is checked.
 */
#include "Turnvale/export/ExportByteCount.h"
#include "Turnvale/export/ExportProgress.h"

#include <gtest/gtest.h>

namespace turnvale {
namespace {

using Phase = AAFExportProgress::Phase;
using namespace std::chrono_literals;

// The function returned by fn() holds a pointer to this object, so the clock must outlive the
// tracker or meter using it and must not be moved. A change to t shows at the next call.
struct ManualClock {
    std::chrono::steady_clock::time_point t{std::chrono::seconds(1000)};
    std::function<std::chrono::steady_clock::time_point()> fn() { return [this] { return t; }; }
};

TEST(ExportProgress, ByteCounts)
{
    EXPECT_EQ(exportByteCountText(0), "Zero KB");
    EXPECT_EQ(exportByteCountText(1), "1 byte");
    EXPECT_EQ(exportByteCountText(999), "999 bytes");
    // Units are decimal. Kilobytes show no decimals, megabytes up to one and gigabytes up to two,
    // and trailing zeros are dropped.
    EXPECT_EQ(exportByteCountText(12'345), "12 KB");
    EXPECT_EQ(exportByteCountText(500'000'000), "500 MB");
    EXPECT_EQ(exportByteCountText(1'500'000), "1.5 MB");
    EXPECT_EQ(exportByteCountText(1'000'000'000), "1 GB");
    EXPECT_EQ(exportByteCountText(1'234'567'890), "1.23 GB");
    // 999,999 bytes would round to 1000 KB, so the value is carried up to the next unit.
    EXPECT_EQ(exportByteCountText(999'999), "1 MB");
    // With the flag set, single bytes are not used as a unit, and 2,000,000,000,000 stays in
    // gigabytes.
    EXPECT_EQ(exportByteCountText(500, true), "1 KB");
    EXPECT_EQ(exportByteCountText(2'000'000'000'000ULL, true), "2000 GB");
}

TEST(ExportProgress, CopyingBlendsDurableBytes)
{
    ManualClock clock;
    std::optional<std::uint64_t> durable = 200'000'000;
    ExportProgressTracker tracker([&] { return durable; }, clock.fn());
    const std::uint64_t total = 1'000'000'000;
    EXPECT_EQ(tracker.aafStatus(Phase::planning, 0, total), (ExportProgressStatus{"Preparing…", 0.0}));

    auto status = tracker.aafStatus(Phase::copying, 500'000'000, total);
    EXPECT_EQ(status.text, "Copying media — 500 MB of 1 GB");
    // Copied and durable bytes each make up half of the bar: 0.5 × 500/1000 + 0.5 × 200/1000 =
    // 0.35.
    EXPECT_DOUBLE_EQ(*status.fraction, 0.35);

    // The same copied value 0.4 s later: the writer is silent, the disk busy.
    clock.t += 400ms;
    durable = 300'000'000;
    status = tracker.aafStatus(Phase::copying, 500'000'000, total);
    EXPECT_EQ(status.text, "Writing to disk — 300 MB of 1 GB");
    // The durable half has grown to 300/1000, so 0.25 + 0.15 = 0.40.
    EXPECT_DOUBLE_EQ(*status.fraction, 0.4);
    // The disk counter stands still: estimated from the measured flush rate
    // (100 MB in 0.4 s), never shown beyond what was copied.
    clock.t += 400ms;
    status = tracker.aafStatus(Phase::copying, 500'000'000, total);
    // 100 MB in 0.4 s is 250 MB/s, so another 0.4 s adds 100 MB to the last real reading of 300
    // MB.
    EXPECT_EQ(status.text, "Writing to disk — 400 MB of 1 GB");
    clock.t += 2s;
    status = tracker.aafStatus(Phase::copying, 500'000'000, total);
    // The estimate alone would be 300 + 2.4 × 250 = 900 MB; the 500 MB copied so far cap it.
    EXPECT_EQ(status.text, "Writing to disk — 500 MB of 1 GB");
    EXPECT_DOUBLE_EQ(*status.fraction, 0.5);
    // A change of the copied value switches back at once.
    status = tracker.aafStatus(Phase::copying, 600'000'000, total);
    EXPECT_EQ(status.text, "Copying media — 600 MB of 1 GB");

    // A durable count beyond the copied one is shown as the copied one.
    durable = 5'000'000'000;
    status = tracker.aafStatus(Phase::copying, 2'000'000'000, total);
    // Copying stops at 0.99 even with both counts past the total; 1.0 is kept for the finishing
    // phase.
    EXPECT_DOUBLE_EQ(*status.fraction, 0.99);
    EXPECT_EQ(tracker.aafStatus(Phase::finishing, 0, total), (ExportProgressStatus{"Moving into place…", 1.0}));
    // Without a total there is nothing to divide by, so the status has no fraction and no byte
    // counts.
    EXPECT_EQ(tracker.aafStatus(Phase::copying, 0, 0), (ExportProgressStatus{"Copying media…", std::nullopt}));
}

TEST(ExportProgress, NoMeterCopyingShowsAtMostHalf)
{
    ManualClock clock;
    // Without a meter the durable half stays at zero, so copying all 1000 bytes still gives 0.5.
    ExportProgressTracker tracker(durableBytesSinceStart(nullptr, 0), clock.fn());
    auto status = tracker.aafStatus(Phase::copying, 1000, 1000);
    EXPECT_DOUBLE_EQ(*status.fraction, 0.5);
    clock.t += 1s;
    status = tracker.aafStatus(Phase::copying, 1000, 1000);
    EXPECT_EQ(status.text, "Writing to disk — Zero KB of 1 KB");
    EXPECT_DOUBLE_EQ(*status.fraction, 0.5);
    EXPECT_DOUBLE_EQ(*tracker.aafStatus(Phase::finishing, 1000, 1000).fraction, 1.0);
}

TEST(ExportProgress, AudioStatus)
{
    ExportProgressTracker tracker(nullptr);
    EXPECT_EQ(tracker.audioStatus({0, 3, 0, 0, "a.wav"}), (ExportProgressStatus{"a.wav", std::nullopt}));
    EXPECT_EQ(tracker.audioStatus({0, 3, 42, 100, "a.wav"}), (ExportProgressStatus{"a.wav", 0.42}));
    // The fraction is frames written over all frames. 40 of 100 is less than the 0.42 already
    // shown, so the bar holds its place.
    EXPECT_EQ(tracker.audioStatus({1, 3, 40, 100, "b.wav"}), (ExportProgressStatus{"b.wav", 0.42}));
    // All frames are written but one of three files is still open, hence 0.99 and the finishing
    // text.
    EXPECT_EQ(tracker.audioStatus({2, 3, 100, 100, "c.wav"}), (ExportProgressStatus{"Finishing c.wav…", 0.99}));
    EXPECT_EQ(tracker.audioStatus({3, 3, 100, 100, ""}), (ExportProgressStatus{"Finished.", 1.0}));
}

TEST(ExportProgress, MeterNeverGoesBackAndSamplesAtMostEveryFifthSecond)
{
    ManualClock clock;
    std::optional<std::uint64_t> counter = 1000;
    int reads = 0;
    auto meter = DurableWriteMeter::fromReader([&] { ++reads; return counter; }, clock.fn());
    ASSERT_NE(meter, nullptr);
    // The first reading, 1000, becomes the zero point, so the later counter value of 5000 counts
    // as 4000 bytes.
    const auto sinceStart = durableBytesSinceStart(meter.get(), meter->sample());
    counter = 5000;
    EXPECT_EQ(*sinceStart(), 0u); // too soon to read again
    clock.t += 200ms;
    EXPECT_EQ(*sinceStart(), 4000u);
    clock.t += 200ms;
    counter = 10; // a device reset
    EXPECT_EQ(*sinceStart(), 4000u);
    clock.t += 200ms;
    counter.reset(); // unreadable now: frozen
    EXPECT_EQ(*sinceStart(), 4000u);
    // One read when the meter is made, then one after each 200 ms step. The baseline sample and
    // the early call were answered from the stored value.
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(DurableWriteMeter::fromReader([] { return std::optional<std::uint64_t>(); }, clock.fn()), nullptr);
    // Without a starting value no difference can be formed, so there is no count even though the
    // meter works.
    EXPECT_FALSE(durableBytesSinceStart(meter.get(), std::nullopt)().has_value());
    // /proc is no block device.
    EXPECT_EQ(DurableWriteMeter::open("/proc/self/status"), nullptr);
}

TEST(ExportProgress, InboxPrefersAudio)
{
    ExportProgressInbox inbox;
    // Until something is stored the variant holds monostate, so a reader has to check the type
    // before it takes a value out.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(inbox.latest()));
    inbox.storeAAF(Phase::copying, 5, 10);
    EXPECT_EQ(std::get<AAFExportProgress>(inbox.latest()), (AAFExportProgress{Phase::copying, 5, 10}));
    inbox.storeAudio({1, 2, 3, 4, "x"});
    EXPECT_EQ(std::get<ClipExportProgress>(inbox.latest()).currentFileName, "x");
}

} // namespace
} // namespace turnvale
