/*
 * Keeps the set of live tokens under one mutex and wakes blocked callers once the tracker is
 * sealed and no token is left. Resolving a token and sealing can each bring that state about, so
 * both collect the waiting promises under the lock and answer them after releasing it. Whoever
 * removes a waiter from timedWaiters_ must answer it, which is how each promise is set just once.
 */
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace turnvale {

std::shared_ptr<EssenceCacheRetirementTracker> EssenceCacheRetirementTracker::shared()
{
    static const std::shared_ptr<EssenceCacheRetirementTracker> tracker =
        std::make_shared<EssenceCacheRetirementTracker>();
    return tracker;
}

std::optional<EssenceCacheRetirementTracker::Token> EssenceCacheRetirementTracker::registerToken()
{
    std::lock_guard guard(lock_);
    // The test and the insertion share one lock, so no token can slip in after seal().
    if (sealed_)
        return std::nullopt;
    Token token {Uuid::random()};
    active_.insert(token.id);
    return token;
}

std::unordered_map<Uuid, EssenceCacheRetirementTracker::Waiter, UuidHash>
EssenceCacheRetirementTracker::takeTimedWaitersIfQuiescentLocked()
{
    if (!quiescentLocked())
        return {};
    // Leaves the map empty, so no second caller can take the same waiters.
    return std::exchange(timedWaiters_, {});
}

void EssenceCacheRetirementTracker::resolveToken(const Token& token, bool unresolved, bool remaining, bool unproven)
{
    std::unordered_map<Uuid, Waiter, UuidHash> taken;
    {
        std::lock_guard guard(lock_);
        // A token that is no longer active stops here, before the counters, so a repeated call
        // cannot count twice.
        if (active_.erase(token.id) == 0)
            return;
        if (unresolved) {
            ++unresolved_;
            if (remaining)
                ++remaining_;
            if (unproven)
                ++unproven_;
        }
        taken = takeTimedWaitersIfQuiescentLocked();
    }
    for (auto& [id, waiter] : taken)
        waiter->set_value(true);
}

void EssenceCacheRetirementTracker::seal()
{
    std::unordered_map<Uuid, Waiter, UuidHash> taken;
    {
        std::lock_guard guard(lock_);
        sealed_ = true;
        taken = takeTimedWaitersIfQuiescentLocked();
    }
    for (auto& [id, waiter] : taken)
        waiter->set_value(true);
}

bool EssenceCacheRetirementTracker::isSealed() const
{
    std::lock_guard guard(lock_);
    return sealed_;
}

EssenceCacheRetirementTracker::Snapshot EssenceCacheRetirementTracker::snapshot() const
{
    std::lock_guard guard(lock_);
    return {sealed_, active_.size(), unresolved_, remaining_, unproven_};
}

void EssenceCacheRetirementTracker::expireTimedWaiter(const Uuid& id)
{
    Waiter waiter;
    {
        std::lock_guard guard(lock_);
        const auto found = timedWaiters_.find(id);
        // A resolution or seal took the waiter first and answers true, so the caller gets true
        // although its wait timed out.
        if (found == timedWaiters_.end())
            return;
        waiter = std::move(found->second);
        timedWaiters_.erase(found);
    }
    waiter->set_value(false);
}

bool EssenceCacheRetirementTracker::awaitQuiescence(double timeoutSeconds)
{
    const Uuid id = Uuid::random();
    auto waiter = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = waiter->get_future();
    {
        std::lock_guard guard(lock_);
        // Checking and enqueuing under one lock means a resolution in between cannot be missed.
        if (quiescentLocked())
            return true;
        timedWaiters_.emplace(id, waiter);
    }
    // Whole nanoseconds, clamped: NaN and negatives wait not at all; a value
    // beyond about 292 years waits without limit.
    const double seconds = std::isnan(timeoutSeconds) ? 0.0 : std::max(timeoutSeconds, 0.0);
    // A 64-bit nanosecond count ends near 9.22e9 seconds, so staying below this limit keeps the
    // cast from overflowing. A timeout of 2.5 becomes 2,500,000,000 ns.
    constexpr double limitSeconds = 9.0e9;
    if (seconds >= limitSeconds) {
        answer.wait();
    } else {
        const auto nanoseconds = std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
        if (answer.wait_for(nanoseconds) != std::future_status::ready)
            expireTimedWaiter(id);
    }
    // Answered exactly once: by the resolution or seal that took the waiter,
    // or by the expiry above.
    return answer.get();
}

} // namespace turnvale
