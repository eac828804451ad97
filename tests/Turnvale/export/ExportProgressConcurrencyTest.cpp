#include "Turnvale/export/ExportProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace turnvale {
namespace {

// A worker storing values while the ticker reads: every value read is one
// that was stored whole, and the counts never go back.
TEST(ExportProgressConcurrency, InboxHandsOverWholeValues)
{
    ExportProgressInbox inbox;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (std::int64_t i = 1; i <= 20000; ++i)
            inbox.storeAudio({i, 20000, i * 2, 40000, "f" + std::to_string(i)});
        done = true;
    });
    std::int64_t last = 0;
    while (true) {
        const bool finished = done.load();
        const auto value = inbox.latest();
        if (const auto* audio = std::get_if<ClipExportProgress>(&value)) {
            EXPECT_EQ(audio->framesWritten, audio->filesCompleted * 2);
            EXPECT_EQ(audio->currentFileName, "f" + std::to_string(audio->filesCompleted));
            EXPECT_GE(audio->filesCompleted, last);
            last = audio->filesCompleted;
        }
        if (finished)
            break;
    }
    worker.join();
    EXPECT_EQ(last, 20000);
}

} // namespace
} // namespace turnvale
