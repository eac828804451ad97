#include "Turnvale/main-window/ExportRunAdapters.h"

#include <utility>

namespace turnvale {

namespace {

template <typename Finished>
ExportRunEnd<ExportOutcome> runEnd(const Finished& finished)
{
    return ExportRunEnd<ExportOutcome>{finished.outcome, finished.failure};
}

} // namespace

ExportRunEnding::ExportRunEnding(Post post, std::function<bool()> isRunning)
    : post_(std::move(post)), isRunning_(std::move(isRunning))
{
}

void ExportRunEnding::begin(Finished finished)
{
    finished_ = std::move(finished);
    pending_ = true;
}

void ExportRunEnding::started(bool started)
{
    // A run that ended before starting has said whatever it had to say.
    if (!started)
        pending_ = false;
}

void ExportRunEnding::progressChanged()
{
    if (!pending_ || isRunning_())
        return;
    // The run calls onFinished right after this when it has an ending to show.
    std::weak_ptr<ExportRunEnding*> weak = self_;
    post_([weak] {
        const auto self = weak.lock();
        if (self && (*self)->pending_ && !(*self)->isRunning_())
            (*self)->deliver({});
    });
}

void ExportRunEnding::deliver(ExportRunEnd<ExportOutcome> end)
{
    pending_ = false;
    // A copy: the callback may start the next export, which replaces it.
    if (auto done = finished_)
        done(std::move(end));
}

AudioExportRunAdapter::AudioExportRunAdapter(AudioExportRun& run, std::function<ClipExportPlanSet()> buildPlans,
                                             ExportRunEnding::Post post)
    : run_(run), buildPlans_(std::move(buildPlans)), ending_(std::move(post), [&run] { return run.isRunning(); })
{
    run_.onFinished = [this](const AudioExportRun::Finished& finished) { ending_.deliver(runEnd(finished)); };
    run_.onProgressChanged = [this] { ending_.progressChanged(); };
}

AudioExportRunAdapter::~AudioExportRunAdapter()
{
    run_.onFinished = nullptr;
    run_.onProgressChanged = nullptr;
}

bool AudioExportRunAdapter::start(ExportMode, const DocumentSession& session,
                                  std::function<void(ExportRunEnd<ExportOutcome>)> finished)
{
    ending_.begin(std::move(finished));
    const bool started = run_.start(session, buildPlans_);
    ending_.started(started);
    return started;
}

AAFExportRunAdapter::AAFExportRunAdapter(AAFExportRun& run, std::function<const TimelineDocument*()> displayedDocument,
                                         std::function<std::vector<ExportClipSelection>()> selection,
                                         ExportRunEnding::Post post)
    : run_(run), displayedDocument_(std::move(displayedDocument)), selection_(std::move(selection)),
      ending_(std::move(post), [&run] { return run.isRunning(); })
{
    run_.onFinished = [this](const AAFExportRun::Finished& finished) { ending_.deliver(runEnd(finished)); };
    run_.onProgressChanged = [this] { ending_.progressChanged(); };
}

AAFExportRunAdapter::~AAFExportRunAdapter()
{
    run_.onFinished = nullptr;
    run_.onProgressChanged = nullptr;
}

bool AAFExportRunAdapter::start(ExportMode, const DocumentSession& session,
                                std::function<void(ExportRunEnd<ExportOutcome>)> finished)
{
    const TimelineDocument* document = displayedDocument_ ? displayedDocument_() : nullptr;
    if (document == nullptr)
        return false;
    ending_.begin(std::move(finished));
    const bool started = run_.start(session, *document, selection_ ? selection_() : std::vector<ExportClipSelection>{});
    ending_.started(started);
    return started;
}

} // namespace turnvale
