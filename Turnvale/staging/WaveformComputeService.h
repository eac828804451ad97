#pragma once

#include "Turnvale/platform/MainQueue.h"
#include "Turnvale/staging/CachedEssence.h"
#include "Turnvale/staging/CachedEssenceReader.h"
#include "Turnvale/staging/EssenceCache.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace turnvale {

// Computes the peak files of every staged essence of a document on two
// background workers and publishes how many essences are done. The counts,
// start and cancel belong to the main thread; workers report back through the
// MainQueue. Single owner (the open coordinator); destroying it cancels the
// current run and joins every run still winding down.
class WaveformComputeService final : public QObject {
    Q_OBJECT
public:
    explicit WaveformComputeService(std::shared_ptr<MainQueue> mainQueue, QObject* parent = nullptr);
    ~WaveformComputeService() override;

    // Main thread. Replaces any current run with one over every essence the
    // cache holds now.
    void start(const std::shared_ptr<EssenceCache>& cache, const std::shared_ptr<CachedEssenceReader>& reader);
    // Main thread. Cancels the run and sets both counts to 0.
    void cancel();

    std::int64_t completedEssenceCount() const { return completedEssenceCount_; }
    std::int64_t totalEssenceCount() const { return totalEssenceCount_; }
    bool hasTask() const { return static_cast<bool>(task_); }
    std::uint64_t runGeneration() const { return runGeneration_; }

    // The result of one run's jobs.
    struct JobResult {
        std::int64_t attemptedChannels = 0;
        std::int64_t failedChannels = 0;
        std::vector<std::string> sampleErrors; // the first 5 failures
    };
    // Runs the jobs on `workerCount` threads and returns when all have ended.
    // onEssenceFinished is called once per essence taken, from a worker.
    static JobResult runJobs(const std::vector<CachedEssence>& entries, CachedEssenceReader& reader,
                             const std::filesystem::path& folder, int workerCount,
                             const std::function<void()>& onEssenceFinished, std::stop_token stop);

    // The "[TurnvalePerf] waveforms: built ..." line of a finished run.
    static std::string summaryLine(std::int64_t essenceCount, const JobResult& result, double elapsedSeconds);

signals:
    void completedEssenceCountChanged(qint64 value);
    void totalEssenceCountChanged(qint64 value);
    void taskChanged();
    void runGenerationChanged(quint64 value);

private:
    struct Run;
    void cancelCurrentRun();
    void setCompleted(std::int64_t value);
    void setTotal(std::int64_t value);
    void setTask(std::shared_ptr<Run> run);
    void reapFinishedThreads();

    std::shared_ptr<MainQueue> mainQueue_;
    std::int64_t completedEssenceCount_ = 0;
    std::int64_t totalEssenceCount_ = 0;
    std::shared_ptr<Run> task_;
    std::uint64_t runGeneration_ = 0;
    // Lets late main-thread steps find out whether the service still exists.
    std::shared_ptr<WaveformComputeService*> self_;
    struct RunThread {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::list<RunThread> threads_; // runs not yet joined (main thread only)
};

} // namespace turnvale
