/*
 * Turns the staged essences of a cache into peak files, one per channel, in a "waveforms" folder
 * beside them. A start cancels the previous run, takes a lease on the cache, copies its entries
 * and launches one run thread, which has two workers draining a shared queue. Workers touch no
 * service state: progress is posted to the main thread and counted there only if the run's
 * generation is still current. Cancelling raises the generation and requests a stop without
 * waiting, so several runs may be winding down at once; their threads are joined later.
 */
#include "Turnvale/staging/WaveformComputeService.h"

#include "Turnvale/platform/StandardOutput.h"
#include "Turnvale/staging/PerfLog.h"
#include "Turnvale/staging/WaveformPeaks.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <optional>
#include <system_error>

namespace turnvale {

namespace {

using Clock = std::chrono::steady_clock;

// The peak folder is as private as the staging folder around it: 0700 whatever
// the umask. One already there is used when it is a real folder, never a link.
bool makePrivateFolder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // lstat does not follow a link, so a link to a directory fails the S_ISDIR test. The mode of
    // an existing folder is left as it is.
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Hands essences out from the front, one caller at a time.
class JobQueue {
public:
    // Works on its own copy of the entries, in the order given, so the caller's vector is not
    // changed.
    explicit JobQueue(const std::vector<CachedEssence>& entries) : pending_(entries.begin(), entries.end()) {}
    std::optional<CachedEssence> next()
    {
        std::lock_guard guard(mutex_);
        if (pending_.empty())
            return std::nullopt;
        CachedEssence essence = std::move(pending_.front());
        pending_.pop_front();
        return essence;
    }

private:
    std::mutex mutex_;
    std::deque<CachedEssence> pending_;
};

// The tally shared by the workers of one run. Every channel tried counts as attempted, and a
// failed one counts as failed as well.
class JobStats {
public:
    void recordSuccess()
    {
        std::lock_guard guard(mutex_);
        ++result_.attemptedChannels;
    }
    void recordFailure(std::int64_t essenceIndex, std::uint16_t channel, const std::string& description)
    {
        std::lock_guard guard(mutex_);
        ++result_.attemptedChannels;
        ++result_.failedChannels;
        // The size is tested before the push, so the fifth text is still stored and the sixth is
        // not. Later failures only raise the counters.
        if (result_.sampleErrors.size() <= 4)
            result_.sampleErrors.push_back(fmt::format("essence={} ch={} — {}", essenceIndex, channel, description));
    }
    WaveformComputeService::JobResult result()
    {
        std::lock_guard guard(mutex_);
        return result_;
    }

private:
    std::mutex mutex_;
    WaveformComputeService::JobResult result_;
};

// The loop of one worker: takes an essence, writes a peak file per channel, reports the essence
// and repeats until the queue is empty or a stop is requested.
void runWorker(JobQueue& queue, CachedEssenceReader& reader, const std::filesystem::path& folder, JobStats& stats,
               const std::function<void()>& onEssenceFinished, const std::stop_token& stop)
{
    for (;;) {
        const std::optional<CachedEssence> essence = queue.next();
        if (!essence)
            return;
        // A channel count of 0 is treated as mono, so at least one channel is tried.
        const std::uint16_t channelTotal = essence->channelCount <= 1 ? 1 : essence->channelCount;
        // This essence has already left the queue, so it is reported although no work was done on
        // it. That keeps the callback at one call per essence taken.
        if (stop.stop_requested()) {
            onEssenceFinished();
            return;
        }
        for (std::uint16_t channel = 1; channel <= channelTotal; ++channel) {
            const std::filesystem::path url = peakFilePath(folder, essence->essenceIndex, channel);
            // A failure is confined to its channel: it is recorded, and the remaining channels and
            // essences go on.
            try {
                const std::vector<WaveformPeakBin> bins = computeChannelPeaks(*essence, channel, reader, stop);
                writePeakFile(bins, url);
                stats.recordSuccess();
            } catch (const std::exception& error) {
                stats.recordFailure(essence->essenceIndex, channel, error.what());
            }
            // Leaving here also ends the loop before the counter is raised. With 65,535 channels
            // the 16-bit counter would otherwise wrap to 0 and the loop condition would stay true.
            if (channel == channelTotal) {
                // Closes the staged file once no read holds it, so a run keeps
                // open only the essences in progress.
                std::lock_guard guard(reader.stateLock);
                reader.perEssence.erase(essence->essenceIndex);
                break;
            }
            if (stop.stop_requested())
                break;
        }
        onEssenceFinished();
        if (stop.stop_requested())
            return;
    }
}

} // namespace

// Shared between the service, as its current task, and the code starting the run. The stop source
// is what lets a cancel reach the thread.
struct WaveformComputeService::Run {
    std::uint64_t generation = 0;
    std::stop_source stop;
};

WaveformComputeService::WaveformComputeService(std::shared_ptr<MainQueue> mainQueue, QObject* parent)
    : QObject(parent)
    , mainQueue_(std::move(mainQueue))
    , self_(std::make_shared<WaveformComputeService*>(this))
{
}

// The order matters: queued steps lose their way to the service first, then all runs are told to
// stop, and only then are they joined. Asking every run before joining lets them wind down side by
// side instead of one after another.
WaveformComputeService::~WaveformComputeService()
{
    self_.reset(); // late main-thread steps find no service
    for (RunThread& run : threads_)
        run.thread.request_stop();
    threads_.clear(); // joins
}

// Signals only a real change, after the member is updated, so a slot that reads the getter sees
// the new value. setTotal and setTask work the same way.
void WaveformComputeService::setCompleted(std::int64_t value)
{
    if (completedEssenceCount_ == value)
        return;
    completedEssenceCount_ = value;
    emit completedEssenceCountChanged(value);
}

void WaveformComputeService::setTotal(std::int64_t value)
{
    if (totalEssenceCount_ == value)
        return;
    totalEssenceCount_ = value;
    emit totalEssenceCountChanged(value);
}

void WaveformComputeService::setTask(std::shared_ptr<Run> run)
{
    if (task_ == run)
        return;
    task_ = std::move(run);
    emit taskChanged();
}

// Raising the generation comes first and happens even without a task, so steps an old run has
// already queued no longer match. The thread is not waited for here; it stays in threads_ until it
// is reaped or the service is destroyed.
void WaveformComputeService::cancelCurrentRun()
{
    ++runGeneration_;
    emit runGenerationChanged(runGeneration_);
    if (task_) {
        task_->stop.request_stop();
        setTask(nullptr);
    }
}

// The generation has changed before the counts are cleared, so a late progress step cannot raise
// them from 0 again.
void WaveformComputeService::cancel()
{
    cancelCurrentRun();
    setCompleted(0);
    setTotal(0);
}

void WaveformComputeService::reapFinishedThreads()
{
    // The flag is the last thing a run's thread sets, so the join in the erased jthread's
    // destructor has next to nothing to wait for.
    threads_.remove_if([](const RunThread& run) { return run.finished->load(); }); // joins at once
}

void WaveformComputeService::start(const std::shared_ptr<EssenceCache>& cache,
                                   const std::shared_ptr<CachedEssenceReader>& reader)
{
    reapFinishedThreads();
    cancelCurrentRun();
    // Read after cancelCurrentRun, which has just raised it. The new run's steps carry this value
    // and are ignored once another start or a cancel raises it again.
    const std::uint64_t generation = runGeneration_;

    // Held until the run has ended, and released by hand on each early return below. Without a
    // lease there is nothing to compute from, so both counts go to 0.
    std::shared_ptr<EssenceCache::Lease> lease = cache->acquireLease();
    if (!lease) {
        setCompleted(0);
        setTotal(0);
        return;
    }
    std::vector<CachedEssence> entries;
    // The essences are copied out, so the run works on a fixed list and does not need the cache's
    // records again.
    cache->withRecords([&entries](const EssenceCache::Records& records) {
        for (const auto& [index, essence] : records.entries)
            entries.push_back(essence);
    });
    // Gives the queue a defined order: essences are taken by rising index, though two workers may
    // finish them out of order.
    std::sort(entries.begin(), entries.end(),
              [](const CachedEssence& a, const CachedEssence& b) { return a.essenceIndex < b.essenceIndex; });
    setCompleted(0);
    setTotal(static_cast<std::int64_t>(entries.size()));
    if (entries.empty()) {
        lease->release();
        return;
    }
    const std::filesystem::path folder = cache->directoryURL / "waveforms";
    // Without the folder no peak file could be written, so the total returns to 0 and no run is
    // started. The completed count is 0 already.
    if (!makePrivateFolder(folder)) {
        setTotal(0);
        lease->release();
        return;
    }

    auto run = std::make_shared<Run>();
    run->generation = generation;
    const Clock::time_point startTime = Clock::now();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // The thread may outlive the service's interest in it, so it holds a weak handle instead of a
    // plain pointer. The handle is locked only in steps that run on the main thread.
    std::weak_ptr<WaveformComputeService*> weakSelf = self_;
    std::shared_ptr<MainQueue> mainQueue = mainQueue_;
    std::stop_token stop = run->stop.get_token();

    std::jthread thread([weakSelf, mainQueue, generation, entries = std::move(entries), reader, folder, startTime,
                         lease, finished, stop](std::stop_token ownerStop) {
        // Stopped by a cancel (the run's source) or by the service's destruction.
        std::stop_source combined;
        // A stop_callback whose token is already stopped runs at once, so a cancel that arrives
        // before this line is not lost.
        std::stop_callback fromRun(stop, [&combined] { combined.request_stop(); });
        std::stop_callback fromOwner(ownerStop, [&combined] { combined.request_stop(); });

        // The count is read and raised on the main thread, so two workers finishing together
        // cannot lose an increment.
        auto onEssenceFinished = [&] {
            mainQueue->post([weakSelf, generation] {
                if (auto self = weakSelf.lock()) {
                    WaveformComputeService* service = *self;
                    if (service->runGeneration_ == generation)
                        service->setCompleted(service->completedEssenceCount_ + 1);
                }
            });
        };
        // This thread only waits here while the two workers compute. After a stop the call returns
        // once they have noticed it, and the lines below still run.
        const JobResult result = runJobs(entries, *reader, folder, 2, onEssenceFinished, combined.get_token());

        const double elapsed = std::chrono::duration<double>(Clock::now() - startTime).count();
        if (isPerfLogEnabled())
            writeStandardOutputLine(summaryLine(static_cast<std::int64_t>(entries.size()), result, elapsed));
        for (const std::string& sample : result.sampleErrors) {
            if (isPerfLogEnabled())
                writeStandardOutputLine("[TurnvalePerf] waveforms: failure sample — " + sample);
        }
        // Released before the final step is posted, so the lease is already given up when
        // taskChanged announces the end of the run.
        lease->release();
        mainQueue->post([weakSelf, generation] {
            if (auto self = weakSelf.lock()) {
                WaveformComputeService* service = *self;
                // After a cancel or a new start the generation differs, so an old run cannot clear
                // the task of its successor.
                if (service->runGeneration_ == generation && service->task_)
                    service->setTask(nullptr);
            }
        });
        // Must remain the last statement, because reapFinishedThreads takes it to mean that
        // joining will not block the main thread.
        finished->store(true);
    });
    // The thread is stored before setTask emits its signal, so a slot that reacts to taskChanged
    // finds the run already registered.
    threads_.push_back(RunThread {finished, std::move(thread)});
    setTask(std::move(run));
}

WaveformComputeService::JobResult WaveformComputeService::runJobs(const std::vector<CachedEssence>& entries,
                                                                  CachedEssenceReader& reader,
                                                                  const std::filesystem::path& folder, int workerCount,
                                                                  const std::function<void()>& onEssenceFinished,
                                                                  std::stop_token stop)
{
    // The queue and the tally are declared before the workers, which use them by reference. The
    // inner block joins all workers, so the result is read when nobody can change it any more.
    JobQueue queue(entries);
    JobStats stats;
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < workerCount; ++i)
            workers.emplace_back([&] { runWorker(queue, reader, folder, stats, onEssenceFinished, stop); });
    } // joins
    return stats.result();
}

std::string WaveformComputeService::summaryLine(std::int64_t essenceCount, const JobResult& result,
                                                double elapsedSeconds)
{
    // The floor of one millisecond prevents a division by zero: 5 essences in 0 s are shown as
    // 5000.0 per second.
    const double rate = static_cast<double>(essenceCount) / std::max(elapsedSeconds, 0.001);
    // Written files are the attempted channels less the failed ones: 10 attempted with 2 failed
    // reads "8/10 channel files written, 2 failed".
    return fmt::format("[TurnvalePerf] waveforms: built {} essences ({}/{} channel files written, {} failed) in "
                       "{:.2f}s ({:.1f} essences/s)",
                       essenceCount, result.attemptedChannels - result.failedChannels, result.attemptedChannels,
                       result.failedChannels, elapsedSeconds, rate);
}

} // namespace turnvale
