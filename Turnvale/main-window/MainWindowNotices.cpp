#include "Turnvale/main-window/MainWindowModel.h"

#include "Turnvale/main-window/MainWindowModelScope.h"
#include "Turnvale/main-window/StatusTexts.h"
#include "Turnvale/opening/ClipSkipBreakdown.h"
#include "Turnvale/opening/OpenDamage.h"
#include "Turnvale/opening/ShortSoundBanner.h"
#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/staging/EssenceCache.h"
#include "Turnvale/timeline-model/RejectionSummary.h"
#include "Turnvale/timeline-model/SampleRateText.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <numeric>

namespace turnvale {

using window_model::lowercased;
using window_model::nanoseconds;

void MainWindowModel::presentDocumentFailure(const std::string& title, const std::string& message,
                                             const std::optional<std::string>& suggestion)
{
    SettleScope scope(*this);
    UserFacingFailure failure;
    failure.title = title;
    failure.message = message;
    failure.suggestion = suggestion;
    documentFailure = std::move(failure);
}

std::optional<ClipSkipBreakdown> MainWindowModel::breakdownFor(const DocumentSession& open) const
{
    std::int64_t total = 0;
    for (const auto& [reason, count] : open.skippedClipReasons)
        total += count;
    // Each clip under the one reason every reader gives it.
    const ClipSkipCounts causes =
        countSkippedClipCauses(*open.document, [&open](std::int64_t index) -> std::optional<UnstagedEssence> {
            // Without a cache nothing is known of the media: the clip is
            // left to the engine's own reason.
            if (!open.essenceCache)
                return std::nullopt;
            return open.essenceCache->verdict(index).unstagedReason(index);
        });
    return ClipSkipBreakdown::make(total, causes);
}

void MainWindowModel::presentOpenedNotice(const DocumentSession& open, const std::optional<ClipSkipBreakdown>& breakdown,
                                          std::int64_t activeTrackCount)
{
    SettleScope scope(*this);
    using Case = ClipSkipBreakdown::Kind::Case;
    const auto isSourceStagedHere = [this, &open](const std::string& mobID) { return isSourceStaged(mobID, open); };
    const auto partial = OpenDamage::partialFailure(
        open.url.filename().string(), open.document->compositionName, isSourceStagedHere, open.damage);
    std::optional<UserFacingFailure> unreadable;
    std::optional<std::pair<std::string, std::string>> noPlayable;
    std::optional<std::string> countLine;
    std::optional<std::string> remedy;
    std::optional<std::string> countTitle;
    if (activeTrackCount < 1) {
        unreadable = unreadableClipsFailure(open, false);
        if (activeTrackCount == 0 && breakdown)
            noPlayable = breakdown->noPlayableAudioFailure();
        if (activeTrackCount == 0 && breakdown && !noPlayable && !unreadable)
            noPlayable = breakdown->unsupportedAudioFailure();
    } else if (!partial) {
        const bool restOpenedNormally = !breakdown || breakdown->kind.kind == Case::allUnsupported;
        unreadable = unreadableClipsFailure(open, restOpenedNormally);
    } else {
        unreadable = unreadableClipsFailure(open, false);
    }
    if (activeTrackCount >= 1 && breakdown && breakdown->explainsDamage()) {
        countLine = breakdown->countLine();
        remedy = breakdown->remedyText();
        countTitle = breakdown->countTitle();
    }
    if (auto notice = OpenDamage::damageFailure(unreadable, partial, noPlayable, countLine, remedy, countTitle))
        documentNotice = std::move(notice);
}

std::optional<UserFacingFailure> MainWindowModel::unreadableClipsFailure(const DocumentSession& open,
                                                                         bool restOpenedNormally) const
{
    if (open.descriptorRejections.empty())
        return std::nullopt;
    const auto message = rejectionSummary(
        open.descriptorRejections, countClipsOfRejectedEssences(*open.document, open.descriptorRejections));
    if (!message)
        return std::nullopt;
    UserFacingFailure failure;
    failure.title = "Some of “" + open.url.filename().string() + "” couldn’t be read";
    failure.message = *message;
    if (restOpenedNormally)
        failure.suggestion = "The rest of the session opened normally.";
    std::string diagnostic;
    for (std::size_t i = 0; i < open.descriptorRejections.size(); ++i) {
        if (i > 0)
            diagnostic += "\n";
        diagnostic += open.descriptorRejections[i].message();
    }
    failure.diagnostic = std::move(diagnostic);
    return failure;
}

std::optional<HeaderBannerText> MainWindowModel::damagedTimecodeNotice(const DocumentSession& open) const
{
    std::vector<TimelineDescriptorRejection> timecodeRejections;
    for (const auto& rejection : open.descriptorRejections)
        if (rejection.field == TimelineDescriptorRejection::Field::frameRate
            || rejection.field == TimelineDescriptorRejection::Field::startTimecode)
            timecodeRejections.push_back(rejection);
    const auto summary = rejectionSummary(timecodeRejections, 0);
    if (!summary)
        return std::nullopt;
    return HeaderBannerText{"Damaged file", *summary,
                            "Re-export the sequence from your editing system to get its timecode back."};
}

std::optional<HeaderBannerText> MainWindowModel::partialLoadNotice() const
{
    const auto reasons = sessionSkippedClipReasons();
    if (!reasons)
        return std::nullopt;
    std::int64_t total = 0;
    for (const auto& entry : *reasons) total += entry.second;
    const std::string list = countedReasons(*reasons, "; ");
    const auto* open = session();
    const auto breakdown = open ? breakdownFor(*open) : std::nullopt;
    if (lastActiveTrackCount != 0) {
        if (breakdown && breakdown->explainsDamage())
            return HeaderBannerText{"Partially loaded", breakdown->countLine(), breakdown->breakdownText(list)};
        return HeaderBannerText{
            "Partially loaded", plural(total, "clip") + " skipped during compile.", "Skip breakdown: " + list};
    }
    if (!breakdown)
        return std::nullopt;
    return HeaderBannerText{"No audio loaded", breakdown->headline(), breakdown->breakdownText(list)};
}

std::optional<HeaderBannerText> MainWindowModel::mixedRateNotice() const
{
    if (!displayedDocument())
        return std::nullopt;
    const auto* open = session();
    std::optional<HeaderBannerText> damage;
    std::optional<HeaderBannerText> timecode;
    if (open) {
        damage = OpenDamage::headerBanner(
            open->document->compositionName,
            [this, open](const std::string& mobID) { return isSourceStaged(mobID, *open); }, open->damage);
        timecode = damagedTimecodeNotice(*open);
    }
    const auto partial = partialLoadNotice();
    const auto shortSound = open ? shortSoundBanner(open->shortClips, *open->document) : std::nullopt;
    // Every warning that holds is told: media that holds other channels or
    // samples than the AAF says, or that plays at another rate, is as much a
    // fault of what is heard as sound that is missing.
    const auto mediaFormat = open && open->essenceCache
        ? mediaFormatBanner(*open->document, open->essenceCache->heldFormats())
        : std::nullopt;
    // Sound that plays otherwise than its record says (a rate a fraction of a
    // hertz off, samples that are no floating-point sound or not a number) is
    // told too.
    const auto reading = open ? soundReadingBanner(*open->document,
                             open->essenceCache ? open->essenceCache->heldFormats() : HeldSoundFormatLookup())
                              : std::nullopt;
    const auto mixed = mixedEssenceRatesBanner();
    if (const auto condition =
            OpenDamage::condition(partial, damage, timecode, shortSound, mediaFormat, mixed, reading))
        return HeaderBannerText{condition->banner, condition->notice, condition->hint};
    return std::nullopt;
}

std::optional<HeaderBannerText> MainWindowModel::mixedEssenceRatesBanner() const
{
    const auto* open = session();
    const auto engineRate = sessionSampleRate();
    if (!open || !open->mixedEssenceRates || !engineRate)
        return std::nullopt;
    // Rates a hertz or two apart read the same (44100 and 44099 are both
    // 44.1 kHz): each is told once, and not as other than the engine's.
    const std::string engineFigure = kilohertzFigure(*engineRate);
    const std::vector<std::string> all = distinctKilohertzFigures(*open->mixedEssenceRates);
    std::vector<std::string> others;
    std::copy_if(all.begin(), all.end(), std::back_inserter(others),
        [&](const std::string& figure) { return figure != engineFigure; });
    const auto join = [](const std::vector<std::string>& figures) {
        std::string out;
        for (std::size_t i = 0; i < figures.size(); ++i)
            out += (i > 0 ? " / " : "") + figures[i] + " kHz";
        return out;
    };
    const std::string engineText = kilohertzText(*engineRate);
    return HeaderBannerText{
        "Mixed essence rates",
        "Document contains essences at " + join(all) + ". Engine is playing at " + engineText + ".",
        "Non-dominant essences (" + join(others)
            + ") play pitch- and time-distorted. Per-essence sample-rate conversion is planned; for now, all audio plays at "
            + engineText + "."};
}

bool MainWindowModel::isEssenceStaged(std::int64_t essenceIndex, const DocumentSession& open) const
{
    return open.essenceCache && open.essenceCache->verdict(essenceIndex).cachedEssence() != nullptr;
}

bool MainWindowModel::isSourceStaged(const std::string& mobID, const DocumentSession& open) const
{
    const std::string wanted = lowercased(mobID);
    const auto& essences = open.document->essences;
    for (std::size_t i = 0; i < essences.size(); ++i) {
        const auto& sourceMobID = essences[i].sourceMobID;
        if (sourceMobID && lowercased(*sourceMobID) == wanted
            && isEssenceStaged(static_cast<std::int64_t>(i), open))
            return true;
    }
    return false;
}

std::optional<InspectorMediaStatus> MainWindowModel::inspectorMediaStatus(std::int64_t essenceIndex) const
{
    const auto* open = session();
    if (!open || !open->essenceCache)
        return std::nullopt;
    const auto verdict = open->essenceCache->verdict(essenceIndex);
    if (const CachedEssence* staged = verdict.cachedEssence()) {
        for (const auto& pinned : open->pinnedExternalSources)
            if (pinned.essenceIndex == essenceIndex)
                return InspectorMediaStatus::linked(
                    pinned.url.string(), staged->soundLength(), open->sampleRateHz, staged->heldFormat());
        return InspectorMediaStatus::linked(
            std::nullopt, staged->soundLength(), open->sampleRateHz, staged->heldFormat());
    }
    // The reason the engine counts a clip of it with.
    if (const auto reason = verdict.unstagedReason(essenceIndex))
        return InspectorMediaStatus::offline(*reason);
    return std::nullopt;
}

void MainWindowModel::handleAudioOutputChange(const MainWindowEngine::OutputChange& change)
{
    SettleScope scope(*this);
    if (change.wasPlaying)
        pausePlayback();
    if (change.outputRunning)
        presentAudioOutputNotice(
            AudioOutputNotice::make(AudioOutputNotice::Kind::changed(change.deviceName, change.wasPlaying)));
    else
        presentOutputNotStartedNotice();
}

void MainWindowModel::dismissDocumentFailure()
{
    SettleScope scope(*this);
    documentFailure.reset();
}

void MainWindowModel::dismissDocumentNotice()
{
    SettleScope scope(*this);
    documentNotice.reset();
}

// --- Audio-output toast

void MainWindowModel::presentOutputNotStartedNotice()
{
    presentAudioOutputNotice(AudioOutputNotice::make(AudioOutputNotice::Kind::notStarted(engine().outputComingUp())));
}

void MainWindowModel::presentAudioOutputNotice(const AudioOutputNotice& notice)
{
    SettleScope scope(*this);
    audioOutputNotice = notice;
    toastDismissal_.reset();
    if (!notice.dismissesAutomatically())
        return;
    std::weak_ptr<MainWindowModel*> weak = self_;
    const Uuid id = notice.id;
    toastDismissal_ = env_.timers.afterOnBootClock(nanoseconds(AudioOutputNotice::autoDismissSeconds), [weak, id] {
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        auto& model = **self;
        if (model.audioOutputNotice && model.audioOutputNotice->id == id)
            model.dismissAudioOutputNotice();
    });
}

void MainWindowModel::dismissAudioOutputNotice()
{
    SettleScope scope(*this);
    audioOutputNotice.reset();
    if (toastDismissal_)
        toastDismissal_->cancel();
}

} // namespace turnvale
