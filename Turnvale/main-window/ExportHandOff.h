#pragma once

#include "Turnvale/export/run/ExportSheetModel.h"
#include "Turnvale/opening/DocumentSession.h"
#include "Turnvale/opening/ProtectedSourceSet.h"
#include "Turnvale/opening/UserFacingFailure.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-view/TimelineSelection.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace turnvale {

// The parts of the export sheet's inputs that come from the selection and the
// document: the selected clips (clip selections only), their counts, the
// source file's size and the sequence name. The plans and routing are the export subsystem's.
struct ExportSelectionFacts {
    // The selected clips the document holds, in its order (tracks, then clips).
    std::vector<TimelineClipSelection> foundClips;
    std::int64_t selectedClipCount = 0;
    std::int64_t selectedTrackCount = 0;
    std::optional<std::int64_t> sourceAAFBytes;
    std::optional<std::string> openedSequenceName;

    static ExportSelectionFacts make(const TimelineDocument* document,
        const std::optional<TimelineSelection>& selection);
    // As above, reading the selection in place (none: null).
    static ExportSelectionFacts make(const TimelineDocument* document, const TimelineSelection* selection);
    bool operator==(const ExportSelectionFacts&) const = default;
};

// The size of the file at `url`; none when it cannot be read.
std::optional<std::int64_t> fileSizeAtURL(const std::filesystem::path& url);

// How a run ended: an outcome, a failure to show, or neither (cancelled).
template <typename Outcome>
struct ExportRunEnd {
    std::optional<Outcome> outcome;
    std::optional<UserFacingFailure> failure;
};

// One export run as the hand-off drives it (the export subsystem's audio and
// AAF runs behind a port). Main thread.
template <typename Outcome>
class ExportRunPort {
public:
    virtual ~ExportRunPort() = default;
    // Checks, destination dialogue, and the start of the job. False when it
    // ended before starting; a refusal then comes through `finished`.
    virtual bool start(ExportMode mode, const DocumentSession& session,
        std::function<void(ExportRunEnd<Outcome>)> finished) = 0;
    // The progress sheet's values, refreshed by tick().
    virtual std::optional<std::string> progressTitle() const = 0;
    virtual std::string progressDetail() const = 0;
    virtual std::optional<double> progressFraction() const = 0;
    virtual void tick() = 0;
    virtual void cancel() = 0;
};

// What the hand-off needs of the main window. Main thread.
class ExportHandOffHost {
public:
    virtual ~ExportHandOffHost() = default;
    virtual bool isTerminating() = 0;
    virtual const TimelineDocument* displayedDocument() = 0;
    virtual const DocumentSession* session() = 0;
    virtual bool canExportSelection() = 0;
    // Runs `work` after the current event (after the sheet has closed).
    virtual void post(std::function<void()> work) = 0;
    // A repeating 0.2 s tick until the returned stop is called.
    virtual std::function<void()> startTicker(std::function<void()> tick) = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
    virtual void changed() = 0;
    // The files a saved report must never overwrite: the session's sources
    // proved again now; none when the session refuses.
    virtual std::optional<ProtectedSourceSet> protectedSources(const DocumentSession& session)
    {
        auto proved = session.exportProtectedSources();
        if (auto* set = std::get_if<ProtectedSourceSet>(&proved))
            return std::move(*set);
        return std::nullopt;
    }
};

// The main window's side of exporting: the command, the sheet's close and the
// start after it, the progress ticker and the published ending. Main thread.
template <typename Outcome>
class ExportHandOff {
public:
    static constexpr std::chrono::milliseconds tickInterval{200};

    ExportHandOff(ExportHandOffHost& host, ExportRunPort<Outcome>& run)
        : host_(host), run_(run), self_(std::make_shared<ExportHandOff*>(this))
    {
    }
    ~ExportHandOff() { stopTicker(); }

    void beginExportSelected()
    {
        if (host_.isTerminating() || host_.displayedDocument() == nullptr || !host_.canExportSelection())
            return;
        isExportSheetPresented = true;
        host_.changed();
    }
    void cancelExportSheet()
    {
        isExportSheetPresented = false;
        host_.changed();
    }
    void confirmExportSheet()
    {
        pendingExportMode = exportMode;
        isExportSheetPresented = false;
        host_.changed();
    }
    // However the sheet closed: starts at most one run, after it has gone.
    void exportSheetDismissed()
    {
        if (!pendingExportMode)
            return;
        const ExportMode mode = *pendingExportMode;
        pendingExportMode.reset();
        std::weak_ptr<ExportHandOff*> weak = self_;
        host_.post([weak, mode] {
            if (const auto self = weak.lock())
                (*self)->startPendingExport(mode);
        });
    }
    void startPendingExport(ExportMode mode)
    {
        const DocumentSession* session = host_.session();
        if (host_.isTerminating() || session == nullptr)
            return;
        // The report is guarded by the sources of the session exported, even
        // when another one is open by the time the export ends.
        exportedSession_ = *session;
        std::weak_ptr<ExportHandOff*> weak = self_;
        const bool started = run_.start(mode, *session, [weak](ExportRunEnd<Outcome> end) {
            if (const auto self = weak.lock())
                (*self)->finishExport(std::move(end));
        });
        if (started)
            startExportTicker();
        publishProgress();
    }
    void cancelRunningExport() { run_.cancel(); }
    // The run's progress came up after its start (once its folder was
    // chosen): shown at once, not at the next tick.
    void runProgressChanged()
    {
        if (!exportProgressTitle && run_.progressTitle())
            publishProgress();
    }

    // The progress sheet is up while a title is set.
    std::optional<std::string> exportProgressTitle;
    std::string exportProgressDetail;
    std::optional<double> exportProgressFraction;

    bool isExportSheetPresented = false;
    ExportMode exportMode = ExportMode::audioFiles;
    std::optional<ExportMode> pendingExportMode;
    std::optional<Outcome> exportOutcome;
    std::string exportReportSource;
    std::chrono::system_clock::time_point exportReportCompletedAt{};
    std::optional<ProtectedSourceSet> exportReportProtected;
    std::optional<UserFacingFailure> exportFailure;

    void clearExportOutcome()
    {
        exportOutcome.reset();
        host_.changed();
    }
    bool isTickerRunning() const { return static_cast<bool>(stopTicker_); }

    void finishExport(ExportRunEnd<Outcome> end)
    {
        stopTicker();
        exportProgressTitle.reset();
        if (end.failure) {
            exportFailure = std::move(end.failure);
        } else if (end.outcome) {
            // Name and protection both come from the session exported, not from
            // whatever document is displayed by the time the export ends.
            exportReportSource.clear();
            if (exportedSession_ && exportedSession_->document->fileURL)
                exportReportSource = exportedSession_->document->fileURL->filename().string();
            exportReportCompletedAt = host_.now();
            exportReportProtected.reset();
            if (exportedSession_)
                exportReportProtected = host_.protectedSources(*exportedSession_);
            exportOutcome = std::move(end.outcome);
        }
        exportedSession_.reset();
        host_.changed();
    }

private:
    void startExportTicker()
    {
        stopTicker();
        std::weak_ptr<ExportHandOff*> weak = self_;
        stopTicker_ = host_.startTicker([weak] {
            if (const auto self = weak.lock()) {
                (*self)->run_.tick();
                (*self)->publishProgress();
            }
        });
    }
    void stopTicker()
    {
        if (auto stop = std::move(stopTicker_)) {
            stopTicker_ = nullptr;
            stop();
        }
    }
    // The ticker runs from the start to the end of the run: a run may ask for
    // its folder and settle its names before its progress is up.
    void publishProgress()
    {
        exportProgressTitle = run_.progressTitle();
        if (exportProgressTitle) {
            exportProgressDetail = run_.progressDetail();
            exportProgressFraction = run_.progressFraction();
        }
        host_.changed();
    }

    ExportHandOffHost& host_;
    ExportRunPort<Outcome>& run_;
    std::optional<DocumentSession> exportedSession_;
    std::function<void()> stopTicker_;
    std::shared_ptr<ExportHandOff*> self_;
};

} // namespace turnvale
