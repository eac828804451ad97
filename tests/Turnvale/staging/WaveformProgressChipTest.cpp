/*
 * Checks the texts of a progress chip and how it follows a waveform run from absent, through
 * running, to finished and cancelled. The second test starts a real run over a cache holding one
 * staged file. A manually pumped queue holds the completion back, so the running state can be
 * examined before the finished one is delivered.
 */
#include "Turnvale/platform/ManualMainQueue.h"
#include "Turnvale/staging/WaveformComputeService.h"
#include "Turnvale/staging/WaveformProgressChip.h"
#include "tests/Turnvale/staging/WaveformTestSupport.h"
#include "tests/support/OffscreenApplication.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace turnvale;

namespace {

QApplication& application()
{
    return testsupport::offscreenApplication("TurnvaleStagingTests");
}

} // namespace

TEST(WaveformProgressChip, Texts)
{
    EXPECT_EQ(WaveformProgressChip::label(3, 10), QString::fromUtf8("Generating waveforms\u2026 3 / 10"));
    EXPECT_EQ(WaveformProgressChip::helpText(3, 10),
              QString("3 of 10 essences processed. Waveforms appear as each finishes."));
    EXPECT_EQ(WaveformProgressChip::accessibilityLabel(3, 10),
              QString("Generating waveforms, 3 of 10 essences processed."));
}

TEST(WaveformProgressChip, FollowsTheServiceCounts)
{
    // Qt requires a QApplication before the first QWidget is built.
    application();
    auto mainQueue = std::make_shared<ManualMainQueue>();
    WaveformComputeService service(mainQueue);
    QWidget window;
    // The window owns the chip as its Qt parent. Both go before the service, which is declared
    // earlier, so the chip's pointer to it stays valid.
    auto* chip = new WaveformProgressChip(&service, &window);
    window.show();
    EXPECT_FALSE(chip->isVisible()); // no run: absent

    stagingtest::StagedCache staged;
    staged.stage(0, 1, std::vector<std::int16_t>(1000, 5));
    service.start(staged.cache, std::make_shared<CachedEssenceReader>(staged.cache));
    EXPECT_TRUE(chip->isVisible());
    EXPECT_TRUE(chip->isRunning());
    EXPECT_TRUE(chip->pulse());
    EXPECT_EQ(chip->toolTip(), WaveformProgressChip::helpText(0, 1));

    // Waits for the run to give back its cache leases, at most 60000 sleeps, so a stuck run ends
    // in failed expectations rather than a hang.
    for (int i = 0; i < 60000 && staged.cache->leaseCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mainQueue->runPending();
    EXPECT_TRUE(chip->isVisible()); // finished: present, fading out
    EXPECT_FALSE(chip->isRunning());
    EXPECT_FALSE(chip->pulse());
    EXPECT_EQ(chip->accessibleName(), WaveformProgressChip::accessibilityLabel(1, 1));

    service.cancel();
    EXPECT_FALSE(chip->isVisible());
}
