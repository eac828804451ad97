#pragma once

#include "Turnvale/platform/FileIdentity.h"
#include "Turnvale/platform/UniqueFd.h"
#include "Turnvale/staging/CachedEssence.h"
#include "Turnvale/staging/EssenceCacheRetirementTracker.h"
#include "Turnvale/staging/EssenceCacheSkipReason.h"
#include "Turnvale/staging/EssenceVerdict.h"
#include "Turnvale/staging/PinnedExternalSource.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace turnvale {

// One opened document's private staging folder and the record of what
// happened to each of its essences. Shared (std::shared_ptr) by everything
// that uses the document. Every operation may be called from any thread.
//
// The cache removes only what it created: it refuses an existing folder, pins
// the folder it created (descriptor, device and inode) and holds an exclusive
// flock on its owner marker until the folder is removed, so a later run's
// sweep can tell a live folder from an abandoned one. The folder goes once the
// cache is disposed and its last lease released. A cache that is never
// disposed leaves its folder for a later launch's sweep.
class EssenceCache final : public std::enable_shared_from_this<EssenceCache> {
public:
    struct InitializationResult {
        std::exception_ptr error; // null: ready
    };
    struct InitializationState {
        enum class Phase { notStarted, inProgress, settled };
        Phase phase = Phase::notStarted;
        InitializationResult result; // meaningful when settled
    };

    struct RetirementOutcome {
        enum class Kind { removeFailed, ownershipUnproven, removed, notCreated };
        Kind kind = Kind::notCreated;
        std::string text;           // removeFailed and ownershipUnproven
        bool rootMayRemain = false; // removeFailed only

        static RetirementOutcome removeFailed(std::string text, bool rootMayRemain) { return {Kind::removeFailed, std::move(text), rootMayRemain}; }
        static RetirementOutcome ownershipUnproven(std::string text) { return {Kind::ownershipUnproven, std::move(text), false}; }
        static RetirementOutcome removed() { return {Kind::removed, {}, false}; }
        static RetirementOutcome notCreated() { return {Kind::notCreated, {}, false}; }
        bool operator==(const RetirementOutcome&) const = default;
    };

    // Keeps the staging folder on disk while it exists. Released once, by
    // release() or by destruction. Any thread.
    class Lease final {
    public:
        explicit Lease(std::shared_ptr<EssenceCache> cache) : cache_(std::move(cache)) {}
        ~Lease() { release(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        void release();

    private:
        std::mutex leaseLock_;
        bool released_ = false;
        std::shared_ptr<EssenceCache> cache_;
    };

    // The folder goes inside `stagingRoot` (the per-user staging root by
    // default). Nothing on disk is touched.
    static std::shared_ptr<EssenceCache> create(std::shared_ptr<EssenceCacheRetirementTracker> tracker);
    static std::shared_ptr<EssenceCache> create(std::shared_ptr<EssenceCacheRetirementTracker> tracker,
                                                std::filesystem::path stagingRoot);
    // Only through create: the cache hands itself to background removal.
    struct PrivateTag {
        explicit PrivateTag() = default;
    };
    EssenceCache(PrivateTag, std::shared_ptr<EssenceCacheRetirementTracker> tracker, std::filesystem::path stagingRoot);
    EssenceCache(const EssenceCache&) = delete;
    EssenceCache& operator=(const EssenceCache&) = delete;

    const std::string sessionID;              // upper-case UUID text; never changes
    const std::filesystem::path directoryURL; // <staging root>/<sessionID>; never changes

    // Creates and pins the folder once; later calls return at once or rethrow
    // the first failure; concurrent callers wait for the first. Throws
    // EssenceCacheActivationError or std::system_error.
    void activate();
    // Nothing once disposed.
    std::shared_ptr<Lease> acquireLease();
    // Marks the cache disposed; when nothing holds it, removes the folder
    // inline (synchronous) or on the worker pool.
    void dispose(bool synchronous);
    EssenceVerdict verdict(std::int64_t essenceIndex) const;
    // What each essence's staged media holds (verdict's heldFormat), by
    // index; the lookup keeps the cache alive.
    HeldSoundFormatLookup heldFormats() const;
    // Ascending essence index.
    std::vector<PinnedExternalSource> pinnedExternalSources() const;

    // The first retirement outcome recorded, if retired.
    std::optional<RetirementOutcome> retirementOutcome() const;
    bool isRetired() const;
    bool isDisposed() const;
    std::int64_t leaseCount() const;

    // What happened to each essence, and the folder's pinned identity. The
    // extractor writes the four maps; opening reads them and rootIdentity
    // (absent: the folder was never established).
    struct Records {
        std::map<std::int64_t, CachedEssence> entries;
        std::map<std::int64_t, EssenceCacheSkipReason> skipReasons;
        std::map<std::int64_t, PinnedExternalSource> externalSources;
        std::map<std::int64_t, FileIdentity> entryIdentities;
        std::optional<FileIdentity> rootIdentity;
    };
    // Runs `use` on the records under the cache's lock and answers its
    // result. `use` must not call back into the cache, wait, or touch files.
    template <class Use> decltype(auto) withRecords(Use&& use)
    {
        std::lock_guard guard(lock_);
        return std::forward<Use>(use)(records_);
    }
    template <class Use> decltype(auto) withRecords(Use&& use) const
    {
        std::lock_guard guard(lock_);
        return std::forward<Use>(use)(static_cast<const Records&>(records_));
    }

    // Removes the folder whose identity was pinned, descriptor-relative: the
    // contents through `pinnedDescriptor` (or a descriptor opened and checked
    // here), the folder itself through its parent. Never throws.
    static RetirementOutcome removeStagedFolder(const std::filesystem::path& folder, bool createdRoot,
                                                const std::optional<FileIdentity>& expected,
                                                int pinnedDescriptor = -1);

    // The launch sweep of folders left by earlier runs; returns at once and
    // runs on the worker pool. Cut-offs are wall-clock (file modification
    // times): markers 300 s, unmarked folders one day.
    static void scheduleStaleFolderSweep();
    static void scheduleStaleFolderSweep(std::filesystem::path root);
    // The sweep itself, synchronous. Times in seconds since 1970. Only
    // entries named as staging folders are looked at.
    static void sweepStaleFolders(const std::filesystem::path& root, double markerCutoff, double unmarkedCutoff);
    // A staging folder's name: a session's UUID text, bare or with the
    // ".noindex" that folders of earlier versions carried.
    static bool isStagingFolderName(std::string_view name);

private:
    friend class Lease;

    void coldInitialize();
    FileIdentity createRootDirectory();
    void captureRootIdentity(const FileIdentity& expected);
    void lockOwnerMarker();
    void startDeferredRemovalIfDue();
    void abandonActivation(std::optional<EssenceCacheRetirementTracker::Token> token, std::exception_ptr error);
    void releaseLease();
    void scheduleRemoval(bool synchronous);
    void recordRetirement(const RetirementOutcome& outcome,
                          std::optional<EssenceCacheRetirementTracker::Token> token, std::exception_ptr error);

    const std::shared_ptr<EssenceCacheRetirementTracker> tracker_;
    const std::filesystem::path stagingRoot_;

    // Guards records_ and every private mutable field below; never held
    // across file-system calls, waits or calls out.
    mutable std::mutex lock_;
    Records records_;
    UniqueFd rootDescriptor_;
    bool disposed_ = false;
    std::int64_t leaseCount_ = 0;
    bool removalScheduled_ = false;
    UniqueFd ownerLockDescriptor_; // holds the exclusive flock on the owner marker
    InitializationState initialization_;
    std::optional<EssenceCacheRetirementTracker::Token> activeToken_;
    bool retired_ = false;
    std::vector<std::shared_ptr<std::binary_semaphore>> initializationWaiters_;
    bool createdRoot_ = false;
    std::optional<RetirementOutcome> retirementOutcome_;
};

} // namespace turnvale
