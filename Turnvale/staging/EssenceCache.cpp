/*
 * Runs the life of one document's staging folder, from creation under a lock to removal, and
 * answers what became of each essence. Activation registers with the tracker, makes the folder,
 * pins it by descriptor and identity, and then locks its owner marker. Removal starts once the
 * cache is disposed and has no leases, and waits for a running activation to settle. The thread
 * that sets removalScheduled_ under lock_ is the one that removes, so the paths from dispose,
 * lease release and activation cannot remove twice. Each path ends in recordRetirement, which
 * settles the tracker's token and wakes waiting activations.
 */
#include "Turnvale/staging/EssenceCache.h"

#include "Turnvale/platform/StagingRoot.h"
#include "Turnvale/platform/UniqueFd.h"
#include "Turnvale/platform/Uuid.h"
#include "Turnvale/platform/WorkerPool.h"
#include "Turnvale/staging/EssenceCacheActivationError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace turnvale {

namespace {

// A bare name, because openat resolves it against the pinned folder; the full path is built only
// for error texts.
constexpr const char* ownerMarkerName = ".turnvale-cache-owner";

// A POSIX-domain error whose description is exactly the given text (the
// errno's own text is available through code()).
class PosixDomainError final : public std::system_error {
public:
    PosixDomainError(int error, std::string description)
        : std::system_error(error, std::generic_category()), description_(std::move(description))
    {
    }
    // std::system_error appends the errno's text to its message, so the description is kept
    // separately and answered here.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// For example, error 2 gives "errno 2: No such file or directory".
std::string errnoText(int error)
{
    return fmt::format("errno {}: {}", error, std::strerror(error));
}

// Gives up the owner marker's lock before its descriptor closes.
void releaseOwnerMarker(UniqueFd marker)
{
    // Closing drops a flock only when the last duplicate of the descriptor closes, for instance
    // one inherited by a forked child. Unlocking explicitly frees the marker at once.
    if (marker)
        ::flock(marker.get(), LOCK_UN);
}

} // namespace

std::shared_ptr<EssenceCache> EssenceCache::create(std::shared_ptr<EssenceCacheRetirementTracker> tracker)
{
    return create(std::move(tracker), StagingRoot::path());
}

std::shared_ptr<EssenceCache> EssenceCache::create(std::shared_ptr<EssenceCacheRetirementTracker> tracker,
                                                   std::filesystem::path stagingRoot)
{
    return std::make_shared<EssenceCache>(PrivateTag {}, std::move(tracker), std::move(stagingRoot));
}

// Members initialise in declaration order: sessionID before directoryURL, which is built from it,
// and stagingRoot_ after both, so the parameter is moved from only once directoryURL has read it.
EssenceCache::EssenceCache(
    PrivateTag, std::shared_ptr<EssenceCacheRetirementTracker> tracker, std::filesystem::path stagingRoot)
    : sessionID(Uuid::random().text()),
      directoryURL(stagingRoot / sessionID),
      tracker_(std::move(tracker)),
      stagingRoot_(std::move(stagingRoot))
{
}

// The first caller does the work without holding lock_; the phase keeps others out meanwhile.
// Callers that arrive during it sleep on their own semaphore and then loop back to read the
// settled result.
void EssenceCache::activate()
{
    using Phase = InitializationState::Phase;
    std::unique_lock guard(lock_);
    for (;;) {
        switch (initialization_.phase) {
        case Phase::settled:
            if (initialization_.result.error)
                std::rethrow_exception(initialization_.result.error);
            // Activation succeeded earlier, but the folder has since been through removal, so
            // there is nothing left to use.
            if (retired_)
                throw EssenceCacheActivationError::unavailable();
            return;
        case Phase::inProgress: {
            auto waiter = std::make_shared<std::binary_semaphore>(0);
            // Queued under the same lock that settling takes to swap the list out, so no waiter is
            // missed. If the release comes before the acquire below, the semaphore keeps its count
            // of 1 and the acquire returns at once.
            initializationWaiters_.push_back(waiter);
            guard.unlock();
            waiter->acquire();
            guard.lock();
            if (initialization_.phase != Phase::settled)
                throw EssenceCacheActivationError::unavailable();
            continue; // settled: answer as above
        }
        case Phase::notStarted:
            break;
        }
        // The break in the case leaves only the switch; this one leaves the loop, with lock_ still
        // held for the checks that follow.
        break;
    }

    // A cache already retired (disposed and removed before it was ever
    // activated) must not create a folder nobody would remove.
    if (removalScheduled_ || retired_) {
        initialization_ = {Phase::settled, {std::make_exception_ptr(EssenceCacheActivationError::unavailable())}};
        std::rethrow_exception(initialization_.result.error);
    }
    // Set before unlocking: it makes this caller the only one to initialise, and makes dispose and
    // releaseLease put removal off until the phase settles.
    initialization_.phase = Phase::inProgress;
    guard.unlock();

    // The tracker is asked outside our lock.
    const std::optional<EssenceCacheRetirementTracker::Token> token = tracker_->registerToken();
    // No token means the tracker takes no more registrations. The cache retires without having
    // touched the disk, and there is no token to resolve.
    if (!token) {
        std::vector<std::shared_ptr<std::binary_semaphore>> waiters;
        std::exception_ptr error = std::make_exception_ptr(EssenceCacheActivationError::terminating());
        guard.lock();
        initialization_ = {Phase::settled, {error}};
        retired_ = true;
        waiters.swap(initializationWaiters_);
        guard.unlock();
        for (auto& waiter : waiters)
            waiter->release();
        startDeferredRemovalIfDue();
        std::rethrow_exception(error);
    }

    guard.lock();
    activeToken_ = token;
    guard.unlock();

    try {
        coldInitialize();
    } catch (...) {
        // Cleans up on this thread before the error reaches the caller; the waiters are woken from
        // there with the same error.
        abandonActivation(token, std::current_exception());
        throw;
    }

    std::vector<std::shared_ptr<std::binary_semaphore>> waiters;
    guard.lock();
    initialization_ = {Phase::settled, {}};
    waiters.swap(initializationWaiters_);
    guard.unlock();
    for (auto& waiter : waiters)
        waiter->release();
    startDeferredRemovalIfDue();
}

// Picks up a removal that was put off during activation. If dispose arrives while the folder is
// being made, with no leases, it only sets disposed_ and returns; without this call nothing would
// then remove the folder. The phase is not checked because activate settles it before calling.
// Removal goes to the worker pool, so activate does not wait for it.
void EssenceCache::startDeferredRemovalIfDue()
{
    {
        std::lock_guard guard(lock_);
        if (!disposed_ || leaseCount_ != 0 || removalScheduled_)
            return;
        removalScheduled_ = true;
    }
    scheduleRemoval(false);
}

// The order matters: the identity seen right after creation is what the opened descriptor is
// checked against, and the marker is then opened relative to that descriptor.
void EssenceCache::coldInitialize()
{
    const FileIdentity expected = createRootDirectory();
    captureRootIdentity(expected);
    lockOwnerMarker();
}

FileIdentity EssenceCache::createRootDirectory()
{
    // mkdir makes only the last path component, so the staging root has to exist first.
    StagingRoot::ensure(stagingRoot_);
    // Private like every staging folder: 0700, never an existing item.
    if (::mkdir(directoryURL.c_str(), 0700) != 0) {
        const int error = errno;
        if (error == EEXIST)
            throw EssenceCacheActivationError::rootAlreadyExists();
        throw std::system_error(error, std::generic_category(), "cannot create " + directoryURL.string());
    }
    {
        std::lock_guard guard(lock_);
        // Recorded before the probe, which can still fail. abandonActivation then knows that a
        // folder was made here even though no identity was pinned.
        createdRoot_ = true;
    }
    const FileIdentity::Probe probe = FileIdentity::probePath(directoryURL);
    if (!probe.isPresent() || probe.identity.kind != FileIdentity::Kind::directory)
        throw EssenceCacheActivationError::rootIdentityUnavailable(
            "the created directory could not be observed at its name immediately after creation");
    return probe.identity;
}

// The name could come to mean another item between mkdir and open. O_NOFOLLOW refuses a symbolic
// link in the last component, and device and inode must both match: created as dev 1 inode 50 but
// opened as dev 1 inode 51 throws, and nothing is pinned.
void EssenceCache::captureRootIdentity(const FileIdentity& expected)
{
    UniqueFd fd(::open(directoryURL.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw EssenceCacheActivationError::rootIdentityUnavailable("open failed, " + errnoText(errno));
    const std::optional<FileIdentity> opened = FileIdentity::probeDescriptor(fd.get());
    if (!opened) {
        // Saved first, because closing the descriptor may overwrite errno.
        const int error = errno;
        fd.reset();
        throw EssenceCacheActivationError::rootIdentityUnavailable("fstat failed, " + errnoText(error));
    }
    if (opened->kind != FileIdentity::Kind::directory)
        throw EssenceCacheActivationError::rootIdentityUnavailable("not a directory");
    if (expected.kind != FileIdentity::Kind::directory || opened->device != expected.device
        || opened->inode != expected.inode)
        throw EssenceCacheActivationError::rootIdentityUnavailable(fmt::format(
            "the directory opened at the name (dev {} inode {}) is not the directory just created (dev {} inode {})",
            opened->device, opened->inode, expected.device, expected.inode));
    std::lock_guard guard(lock_);
    // Descriptor and identity are published together under one lock, so removal sees both or
    // neither.
    rootDescriptor_ = std::move(fd);
    records_.rootIdentity = *opened;
}

void EssenceCache::lockOwnerMarker()
{
    int root = -1;
    {
        std::lock_guard guard(lock_);
        if (ownerLockDescriptor_)
            return;
        // Only the number is copied, and it is used after unlocking. It stays open because no
        // other path moves rootDescriptor_ out while the phase is inProgress.
        root = rootDescriptor_.get();
    }
    if (root < 0)
        throw EssenceCacheActivationError::rootIdentityUnavailable("root not pinned");
    const std::string markerPath = (directoryURL / ownerMarkerName).string();
    // A new open file description of its own: flock then conflicts with every
    // other open of the marker, in this process too.
    UniqueFd marker(::openat(root, ownerMarkerName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!marker)
        throw PosixDomainError(errno, "cannot create cache owner marker at " + markerPath);
    // LOCK_NB makes a marker already locked elsewhere fail the activation at once instead of
    // blocking it.
    if (::flock(marker.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        marker.reset();
        throw PosixDomainError(error, "cannot lock cache owner marker at " + markerPath);
    }
    std::lock_guard guard(lock_);
    ownerLockDescriptor_ = std::move(marker);
}

// Undoes a failed activation from whatever stage it reached: descriptors not yet opened are simply
// empty and the identity may be absent. The phase stays inProgress until recordRetirement, so
// waiters wake only after the removal attempt.
void EssenceCache::abandonActivation(std::optional<EssenceCacheRetirementTracker::Token> token,
                                     std::exception_ptr error)
{
    bool created = false;
    std::optional<FileIdentity> identity;
    UniqueFd root;
    UniqueFd marker;
    {
        std::lock_guard guard(lock_);
        created = createdRoot_;
        identity = records_.rootIdentity;
        root = std::move(rootDescriptor_);
        marker = std::move(ownerLockDescriptor_);
        activeToken_.reset();
        // Keeps a later dispose or lease release from starting a second removal.
        removalScheduled_ = true;
    }
    const RetirementOutcome outcome = removeStagedFolder(directoryURL, created, identity, root.get());
    releaseOwnerMarker(std::move(marker));
    root.reset();
    recordRetirement(outcome, token, error);
}

// The count is raised here, not in Lease's constructor, and under the same lock as the disposed_
// check, so a lease cannot slip in between disposal and the decision to remove.
std::shared_ptr<EssenceCache::Lease> EssenceCache::acquireLease()
{
    std::lock_guard guard(lock_);
    if (disposed_)
        return nullptr;
    ++leaseCount_;
    return std::make_shared<Lease>(shared_from_this());
}

void EssenceCache::Lease::release()
{
    {
        std::lock_guard guard(leaseLock_);
        // The exchange lets only the first call through, so an explicit release followed by the
        // destructor lowers the count once.
        if (std::exchange(released_, true))
            return;
    }
    cache_->releaseLease();
}

// With two leases on a disposed cache, the first release takes the count from 2 to 1 and returns;
// the second reaches 0 and starts removal. It runs on the worker pool, so dropping a lease does
// not wait for the file system.
void EssenceCache::releaseLease()
{
    {
        std::lock_guard guard(lock_);
        if (leaseCount_ > 0)
            --leaseCount_;
        if (!disposed_ || leaseCount_ != 0 || removalScheduled_
            || initialization_.phase == InitializationState::Phase::inProgress)
            return;
        removalScheduled_ = true;
    }
    scheduleRemoval(false);
}

// `synchronous` counts only if this call itself starts the removal. With a lease still out,
// dispose(true) returns while the folder remains, and the last release removes it in the
// background.
void EssenceCache::dispose(bool synchronous)
{
    {
        std::lock_guard guard(lock_);
        disposed_ = true;
        if (leaseCount_ != 0 || removalScheduled_
            || initialization_.phase == InitializationState::Phase::inProgress)
            return;
        removalScheduled_ = true;
    }
    scheduleRemoval(synchronous);
}

// Callers must have set removalScheduled_ under lock_ first, because this takes the descriptors
// and token out of the cache and a second run would find them gone.
void EssenceCache::scheduleRemoval(bool synchronous)
{
    bool created = false;
    std::optional<FileIdentity> identity;
    std::optional<EssenceCacheRetirementTracker::Token> token;
    // Shared so that the work item stays copyable for the worker pool; the
    // descriptors close when it has run (or is dropped unrun).
    auto descriptors = std::make_shared<std::pair<UniqueFd, UniqueFd>>();
    {
        std::lock_guard guard(lock_);
        descriptors->first = std::move(rootDescriptor_);
        descriptors->second = std::move(ownerLockDescriptor_);
        created = createdRoot_;
        identity = records_.rootIdentity;
        // Taken out of the cache so that the token is resolved once, by the work item that carries
        // it.
        token = std::exchange(activeToken_, std::nullopt);
    }
    // The work item keeps the cache alive until it has run. The marker stays
    // locked until the folder is gone, so no sweep can race the removal.
    auto work = [self = shared_from_this(), descriptors, created, identity, token] {
        auto& [root, marker] = *descriptors;
        const RetirementOutcome outcome = removeStagedFolder(self->directoryURL, created, identity, root.get());
        releaseOwnerMarker(std::move(marker));
        root.reset();
        self->recordRetirement(outcome, token, nullptr);
    };
    if (synchronous)
        work();
    else
        WorkerPool::shared().submit(std::move(work));
}

// An essence present in both maps answers as cached, because entries is searched first.
EssenceVerdict EssenceCache::verdict(std::int64_t essenceIndex) const
{
    std::lock_guard guard(lock_);
    if (const auto found = records_.entries.find(essenceIndex); found != records_.entries.end())
        return EssenceVerdict::cached(found->second);
    if (const auto found = records_.skipReasons.find(essenceIndex); found != records_.skipReasons.end())
        return EssenceVerdict::skipped(found->second);
    return EssenceVerdict::unknown();
}

// Each lookup takes lock_ and reads the records as they are then, so its answer can change while
// extraction is still adding to them.
HeldSoundFormatLookup EssenceCache::heldFormats() const
{
    return [self = shared_from_this()](std::int64_t index) { return self->verdict(index).heldFormat(); };
}

std::vector<PinnedExternalSource> EssenceCache::pinnedExternalSources() const
{
    std::lock_guard guard(lock_);
    std::vector<PinnedExternalSource> sources;
    sources.reserve(records_.externalSources.size());
    for (const auto& [index, source] : records_.externalSources) // std::map: ascending index
        sources.push_back(source);
    return sources;
}

std::optional<EssenceCache::RetirementOutcome> EssenceCache::retirementOutcome() const
{
    std::lock_guard guard(lock_);
    return retirementOutcome_;
}

// Also true after a failed activation, even if dispose was never called.
bool EssenceCache::isRetired() const
{
    std::lock_guard guard(lock_);
    return retired_;
}

// Tells only that dispose was called; the folder may still exist while leases are out or removal
// is pending.
bool EssenceCache::isDisposed() const
{
    std::lock_guard guard(lock_);
    return disposed_;
}

std::int64_t EssenceCache::leaseCount() const
{
    std::lock_guard guard(lock_);
    return leaseCount_;
}

// Ends both ordinary removal, where `error` is null and the activation result is left alone, and
// failed activation, where `error` becomes the result that activate rethrows from then on.
void EssenceCache::recordRetirement(const RetirementOutcome& outcome,
                                    std::optional<EssenceCacheRetirementTracker::Token> token,
                                    std::exception_ptr error)
{
    std::vector<std::shared_ptr<std::binary_semaphore>> waiters;
    {
        std::lock_guard guard(lock_);
        if (error)
            initialization_ = {InitializationState::Phase::settled, {error}};
        retired_ = true;
        if (!retirementOutcome_)
            retirementOutcome_ = outcome;
        waiters.swap(initializationWaiters_);
    }
    if (token) {
        using Kind = RetirementOutcome::Kind;
        // ownershipUnproven reports all three flags true. removeFailed is unresolved and not
        // unproven, and counts as remaining only if rootMayRemain is set. removed and notCreated
        // report all three false.
        const bool unresolved = outcome.kind == Kind::removeFailed || outcome.kind == Kind::ownershipUnproven;
        const bool remaining = outcome.kind == Kind::ownershipUnproven
            || (outcome.kind == Kind::removeFailed && outcome.rootMayRemain);
        const bool unproven = outcome.kind == Kind::ownershipUnproven;
        tracker_->resolveToken(*token, unresolved, remaining, unproven);
    }
    // Woken after lock_ is dropped, since each waiter takes it next, and after the tracker has
    // been told, so the token is already resolved when their activate calls throw.
    for (auto& waiter : waiters)
        waiter->release();
}

} // namespace turnvale
