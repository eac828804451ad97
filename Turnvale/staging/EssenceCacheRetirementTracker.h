#pragma once

#include "Turnvale/platform/Uuid.h"

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace turnvale {

// Counts the staging folders that are alive, so that the quit can seal the
// tracker (no new folders), wait a bounded time for every registered folder
// to be retired, and report the retirements that did not end cleanly.
// One shared instance per process; tests make their own. Any thread.
class EssenceCacheRetirementTracker final {
public:
    struct Token {
        Uuid id;
        bool operator==(const Token&) const = default;
    };

    // Counts read together under the lock (the quit's decision and report).
    struct Snapshot {
        bool sealed = false;
        std::size_t activeCount = 0;
        std::int64_t unresolved = 0; // retirements that did not end removed or notCreated
        std::int64_t remaining = 0;  // of those, folders that may still be on disk
        std::int64_t unproven = 0;   // of those, folders not proved to be ours
        bool operator==(const Snapshot&) const = default;
    };

    static std::shared_ptr<EssenceCacheRetirementTracker> shared();

    // A fresh token, or nothing once sealed.
    std::optional<Token> registerToken();
    // Resolving an unknown (or already resolved) token changes nothing.
    void resolveToken(const Token& token, bool unresolved, bool remaining, bool unproven);
    void seal();
    bool isSealed() const;
    Snapshot snapshot() const;

    // Blocks the calling thread until the tracker is sealed with nothing
    // active (true) or `timeoutSeconds` pass first (false). A timeout of 0 or
    // less answers false unless already quiescent; NaN counts as 0 and a
    // timeout beyond the clock's range waits without limit. Each waiter is
    // answered exactly once, never under the lock. Never call it on a thread
    // that must retire a cache for the wait to end.
    bool awaitQuiescence(double timeoutSeconds);

private:
    using Waiter = std::shared_ptr<std::promise<bool>>;

    bool quiescentLocked() const { return sealed_ && active_.empty(); }
    std::unordered_map<Uuid, Waiter, UuidHash> takeTimedWaitersIfQuiescentLocked();
    void expireTimedWaiter(const Uuid& id);

    mutable std::mutex lock_;
    bool sealed_ = false;
    std::unordered_set<Uuid, UuidHash> active_;
    std::int64_t unresolved_ = 0;
    std::int64_t remaining_ = 0;
    std::int64_t unproven_ = 0;
    std::unordered_map<Uuid, Waiter, UuidHash> timedWaiters_;
};

} // namespace turnvale
