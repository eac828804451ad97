/*
 * Lets tests control time and inspect log output without real waiting. Scheduled work sits in a
 * map by id until advance() reaches its deadline or its cancel function erases it. Log lines go
 * through a sink into a shared vector.
 */
#pragma once

#include "Turnvale/shell/PendingWindowTeardown.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale::testing_support {

// A ShellDelayScheduler on a hand-advanced clock: work runs, in deadline order,
// when advance() passes its deadline.
class ManualDelayScheduler final : public ShellDelayScheduler {
public:
    Cancel scheduleAfter(double seconds, std::function<void()> work) override
    {
        const auto id = nextId_++;
        entries_.emplace(id, Entry{now_ + seconds, std::move(work)});
        // Ids are not reused, so cancelling after the work ran erases nothing. The scheduler must
        // outlive this function, which holds its address.
        return [this, id] { entries_.erase(id); };
    }

    void advance(double seconds)
    {
        const double target = now_ + seconds;
        for (;;) {
            auto due = entries_.end();
            // The strict comparison keeps the lowest id among equal deadlines, so ties run in
            // scheduling order.
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->second.deadline <= target && (due == entries_.end() || it->second.deadline < due->second.deadline))
                    due = it;
            if (due == entries_.end())
                break;
            // Work sees its own deadline as the current time: under advance(10), work that
            // reschedules itself every 3 seconds runs at 3, 6 and 9.
            now_ = due->second.deadline;
            auto work = std::move(due->second.work);
            // Erased before the call, since the work may itself schedule or cancel entries.
            entries_.erase(due);
            work();
        }
        now_ = target;
    }

    std::size_t pendingCount() const { return entries_.size(); }

private:
    struct Entry {
        double deadline;
        std::function<void()> work;
    };
    double now_ = 0;
    int nextId_ = 0;
    std::map<int, Entry> entries_;
};

// Collects log lines in order.
struct LogRecorder {
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::function<void(std::string_view)> sink()
    {
        auto target = lines;
        return [target](std::string_view line) { target->emplace_back(line); };
    }
};

} // namespace turnvale::testing_support
