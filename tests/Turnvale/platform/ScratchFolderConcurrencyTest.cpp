#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Work a test started can still be finishing in its scratch folder when the
// folder goes (a staging worker writes a partial file, then drops it): the
// folder is removed all the same, not left behind with what removal reached
// last.
TEST(ScratchFolder, IsRemovedWhileWorkStillComesAndGoesInIt)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fs::path path;
        std::atomic<bool> writing{false};
        std::atomic<bool> stop{false};
        std::thread writer;
        {
            testsupport::ScratchFolder folder("turnvale-scratch-check");
            path = folder.path();
            std::ofstream(folder / "take.wav") << "x";
            fs::create_directory(folder / "staging");
            const fs::path partial = folder / "staging" / "partial";
            // Until its folder is gone (or the folder was left): a partial
            // file made, then dropped.
            writer = std::thread([partial, &writing, &stop] {
                while (!stop) {
                    std::ofstream out(partial);
                    if (!out)
                        return;
                    writing = true;
                    out.close();
                    std::error_code ignored;
                    fs::remove(partial, ignored);
                }
            });
            while (!writing) std::this_thread::yield();
        }
        stop = true;
        writer.join();
        std::error_code ignored;
        EXPECT_FALSE(fs::exists(path, ignored)) << path;
        fs::remove_all(path, ignored);
    }
}

} // namespace
