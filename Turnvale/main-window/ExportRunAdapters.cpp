/*
 * Puts the audio and AAF export runs behind one port, so that a caller hands over a callback and
 * hears how the run ended. A start goes through startRun, which stores the callback before the
 * run's own start is called. From then on the run's two hooks feed ExportRunEnding: onFinished
 * delivers the outcome at once, and onProgressChanged watches for a run that stopped without one.
 * The run is held by reference and has to outlive its adapter.
 */
#include "Turnvale/main-window/ExportRunAdapters.h"

#include <utility>

namespace turnvale {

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
        // Checked again because onFinished may have come in between and cleared pending_, or a new
        // run may be going. The weak pointer fails to lock once this object is gone, so a late
        // post does nothing.
        const auto self = weak.lock();
        if (self && (*self)->pending_ && !(*self)->isRunning_())
            (*self)->deliver({});
    });
}

void ExportRunEnding::deliver(ExportRunEnd<ExportOutcome> end)
{
    // Cleared before the callback, since a callback that starts the next export sets it again
    // through begin.
    pending_ = false;
    // A copy: the callback may start the next export, which replaces it.
    if (auto done = finished_)
        done(std::move(end));
}

ExportRunAdapter::ExportRunAdapter(ExportRun& run, ExportRunEnding::Post post)
    : run_(run), ending_(std::move(post), [&run] { return run.isRunning(); })
{
    run_.onFinished = [this](ExportRun::Finished finished) {
        ending_.deliver(ExportRunEnd<ExportOutcome>{std::move(finished.outcome), std::move(finished.failure)});
    };
    run_.onProgressChanged = [this] {
        if (onProgressChanged)
            onProgressChanged();
        ending_.progressChanged();
    };
}

ExportRunAdapter::~ExportRunAdapter()
{
    // Both hooks capture this, and the run lives on after the adapter.
    run_.onFinished = nullptr;
    run_.onProgressChanged = nullptr;
}

bool ExportRunAdapter::startRun(
    std::function<void(ExportRunEnd<ExportOutcome>)> finished, const std::function<bool()>& start)
{
    // Has to come before start(), as the run may end inside that call.
    ending_.begin(std::move(finished));
    const bool started = start();
    ending_.started(started);
    return started;
}

AudioExportRunAdapter::AudioExportRunAdapter(AudioExportRun& run, Planner planner, ExportRunEnding::Post post)
    : ExportRunAdapter(run, std::move(post)), run_(run), planner_(std::move(planner))
{
}

bool AudioExportRunAdapter::start(
    ExportMode, const DocumentSession& session, std::function<void(ExportRunEnd<ExportOutcome>)> finished)
{
    return startRun(std::move(finished),
        [&] { return run_.start(session, planner_ ? planner_() : std::function<ClipExportPlanSet()>()); });
}

AAFExportRunAdapter::AAFExportRunAdapter(AAFExportRun& run, std::function<const TimelineDocument*()> displayedDocument,
    std::function<std::vector<ExportClipSelection>()> selection, ExportRunEnding::Post post)
    : ExportRunAdapter(run, std::move(post)),
      run_(run),
      displayedDocument_(std::move(displayedDocument)),
      selection_(std::move(selection))
{
}

bool AAFExportRunAdapter::start(ExportMode, const DocumentSession& session,
                                std::function<void(ExportRunEnd<ExportOutcome>)> finished)
{
    const TimelineDocument* document = displayedDocument_ ? displayedDocument_() : nullptr;
    // Returns before startRun, so finished is never called for this attempt and false is all the
    // caller gets.
    if (document == nullptr)
        return false;
    return startRun(std::move(finished),
        [&] { return run_.start(session, *document, selection_ ? selection_() : std::vector<ExportClipSelection>{}); });
}

} // namespace turnvale
