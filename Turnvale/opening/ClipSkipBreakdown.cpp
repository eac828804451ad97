#include "Turnvale/opening/ClipSkipBreakdown.h"

#include "Turnvale/platform/TextJoin.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace turnvale {

namespace {

using Case = ClipSkipBreakdown::Kind::Case;

// The engine plays only unmuted clips with a positive timeline range.
bool enginePlaysClip(const TimelineClip& clip)
{
    return !clip.isMuted && clip.timelineRange && clip.timelineRange->duration > RationalTime::zero;
}

std::set<std::int64_t> rejectedEssenceIndices(const std::vector<TimelineDescriptorRejection>& rejections)
{
    std::set<std::int64_t> indices;
    for (const auto& rejection : rejections) {
        if (rejection.essenceIndex)
            indices.insert(*rejection.essenceIndex);
    }
    return indices;
}

bool referencesRejectedEssence(const TimelineClip& clip, const std::set<std::int64_t>& rejected)
{
    return std::any_of(clip.sourceReferences.begin(), clip.sourceReferences.end(), [&rejected](const auto& reference) {
        return reference.essenceIndex && rejected.contains(*reference.essenceIndex);
    });
}

// "media couldn't be staged (<why>; <why>)": the words of one skip for
// each reason, or of all of them at once.
std::string unstagedPhrase(const std::vector<std::string>& reasons)
{
    const std::string words = mediaTroubleWords(MediaTrouble::notStaged);
    const std::string open = words + " (";
    std::vector<std::string> whys;
    for (const std::string& reason : reasons) {
        if (reason.starts_with(open) && reason.ends_with(")"))
            whys.push_back(reason.substr(open.size(), reason.size() - open.size() - 1));
        else if (reason != words)
            whys.push_back(reason);
    }
    return whys.empty() ? words : words + " (" + joined(whys, "; ") + ")";
}

// The causes of a breakdown that lists them (with format records, with media
// that is there but does not read, with media not staged), each present one
// as "<count> because ..." in that order; `their` for the texts that speak of
// the clips.
std::vector<std::string> becausePhrases(const ClipSkipBreakdown::Kind& kind, bool their)
{
    const std::string possessive = their ? "their" : "the";
    std::vector<std::string> items;
    if (kind.notLoaded >= 1)
        items.push_back(fmt::format("{} because {} media couldn't be loaded", kind.notLoaded, possessive));
    if (kind.notStaged >= 1)
        items.push_back(
            fmt::format("{} because {} {}", kind.notStaged, possessive, unstagedPhrase(kind.stagingReasons)));
    if (kind.unsupported >= 1)
        items.push_back(fmt::format("{} because the audio format is outside what this app can play", kind.unsupported));
    if (kind.damagedRecords >= 1)
        items.push_back(fmt::format("{} because the file's format record for {} audio is missing or unreadable",
            kind.damagedRecords, their ? "their" : "the"));
    if (kind.unreadableMedia >= 1)
        items.push_back(fmt::format(
            "{} because {} media is there but isn't sound this app can read", kind.unreadableMedia, possessive));
    if (kind.otherReasons >= 1)
        items.push_back(fmt::format("{} for another reason", kind.otherReasons));
    return items;
}

// The same causes as a count line counts them.
std::vector<std::string> countedCauses(const ClipSkipBreakdown::Kind& kind)
{
    std::vector<std::string> items;
    if (kind.notLoaded >= 1)
        items.push_back(fmt::format("{} {}", kind.notLoaded, mediaTroubleWords(MediaTrouble::notThere)));
    if (kind.notStaged >= 1)
        items.push_back(fmt::format("{} {}", kind.notStaged, unstagedPhrase(kind.stagingReasons)));
    if (kind.unsupported >= 1)
        items.push_back(fmt::format("{} audio format outside what this app can play", kind.unsupported));
    if (kind.damagedRecords >= 1)
        items.push_back(fmt::format("{} format record missing or unreadable in the file", kind.damagedRecords));
    if (kind.unreadableMedia >= 1)
        items.push_back(fmt::format("{} {}", kind.unreadableMedia, mediaTroubleWords(MediaTrouble::notSound)));
    if (kind.otherReasons >= 1)
        items.push_back(fmt::format("{} skipped for another reason", kind.otherReasons));
    return items;
}

// Clauses joined by "; " as one sentence.
std::string sentence(const std::vector<std::string>& clauses)
{
    std::string text = joined(clauses, "; ") + ".";
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text;
}

} // namespace

bool ClipSkipBreakdown::explainsDamage() const
{
    return kind.kind == Case::formatRecordsOnly || kind.kind == Case::withFormatRecords
        || kind.kind == Case::withUnreadableMedia
        || (kind.kind == Case::withUnstagedMedia
            && (kind.notStaged >= 1 || kind.unreadableMedia >= 1 || kind.damagedRecords >= 1));
}

std::string ClipSkipBreakdown::countTitle() const
{
    const bool media = kind.kind == Case::withUnreadableMedia || kind.kind == Case::withUnstagedMedia;
    if (!media || kind.damagedRecords >= 1)
        return "Part of this file is damaged";
    if (kind.notStaged < 1)
        return "Some media isn't sound this app can read";
    if (kind.unreadableMedia < 1)
        return "Some media couldn't be staged";
    return "Some media couldn't be played";
}

std::int64_t countClipsOfRejectedEssences(const TimelineDocument& document,
                                          const std::vector<TimelineDescriptorRejection>& rejections)
{
    const std::set<std::int64_t> rejected = rejectedEssenceIndices(rejections);
    if (rejected.empty())
        return 0;
    std::int64_t count = 0;
    for (const TimelineTrack& track : document.tracks) {
        for (const TimelineClip& clip : track.clips) {
            if (enginePlaysClip(clip) && referencesRejectedEssence(clip, rejected))
                ++count;
        }
    }
    return count;
}

ClipSkipCounts countSkippedClipCauses(const TimelineDocument& document, const UnstagedEssenceReason& unstaged)
{
    ClipSkipCounts counts;
    for (const TimelineTrack& track : document.tracks) {
        for (const TimelineClip& clip : track.clips) {
            if (!enginePlaysClip(clip))
                continue;
            const auto skip = clipSkip(clip.sourceReferences, document, unstaged);
            if (!skip)
                continue;
            if (!skip->description) {
                // Only media that is not there is left to the offline words.
                if (skip->mediaNotThere())
                    ++counts.notThere;
                else if (skip->media == MediaTrouble::noUsableFormat)
                    ++counts.unsupported;
                else if (skip->media == MediaTrouble::notSound)
                    ++counts.unreadableMedia;
                else {
                    ++counts.notStaged;
                    if (std::find(counts.stagingReasons.begin(), counts.stagingReasons.end(), skip->reason)
                        == counts.stagingReasons.end())
                        counts.stagingReasons.push_back(skip->reason);
                }
                continue;
            }
            switch (*skip->description) {
            // As far from playing as a rejected format: no offline drive explains it.
            case TimelineSourceDescription::insideMultipleDescriptor:
            case TimelineSourceDescription::notSoundDescriptor:
                ++counts.unsupported;
                break;
            // Nothing to reconnect: the file itself lacks what the clip needs.
            case TimelineSourceDescription::descriptionMissing:
            case TimelineSourceDescription::noMedia:
                ++counts.missing;
                break;
            case TimelineSourceDescription::descriptionUnreadable:
                ++counts.unreadable;
                break;
            }
        }
    }
    return counts;
}

std::optional<ClipSkipBreakdown> ClipSkipBreakdown::make(std::int64_t total, std::int64_t unsupported,
    std::int64_t missing, std::int64_t unreadable, std::int64_t unreadableMedia)
{
    const auto counted = [](std::int64_t count) { return std::max<std::int64_t>(count, 0); };
    const std::int64_t rest =
        total - counted(unsupported) - counted(missing) - counted(unreadable) - counted(unreadableMedia);
    return make(total, ClipSkipCounts{unsupported, missing, unreadable, unreadableMedia, 0, {}, rest});
}

std::optional<ClipSkipBreakdown> ClipSkipBreakdown::make(std::int64_t total, const ClipSkipCounts& counts)
{
    if (total < 1)
        return std::nullopt;
    const std::int64_t unsupported = counts.unsupported;
    const std::int64_t clampedUnsupported = std::clamp<std::int64_t>(unsupported, 0, total);
    const std::int64_t rest = total - clampedUnsupported;
    const std::int64_t clampedMissing = std::clamp<std::int64_t>(counts.missing, 0, rest);
    const std::int64_t clampedUnreadable = std::clamp<std::int64_t>(counts.unreadable, 0, rest - clampedMissing);
    const std::int64_t damaged = clampedMissing + clampedUnreadable;
    const std::int64_t clampedMedia = std::clamp<std::int64_t>(counts.unreadableMedia, 0, rest - damaged);
    const std::int64_t clampedUnstaged = std::clamp<std::int64_t>(counts.notStaged, 0, rest - damaged - clampedMedia);
    const std::int64_t notLoaded =
        std::clamp<std::int64_t>(counts.notThere, 0, rest - damaged - clampedMedia - clampedUnstaged);
    const std::int64_t others = rest - damaged - clampedMedia - clampedUnstaged - notLoaded;
    ClipSkipBreakdown breakdown;
    breakdown.total = total;
    if (clampedMedia > 0 || clampedUnstaged > 0 || others > 0) {
        breakdown.kind.kind = clampedUnstaged > 0 || others > 0 ? Case::withUnstagedMedia : Case::withUnreadableMedia;
        breakdown.kind.otherReasons = others;
        breakdown.kind.unsupported = clampedUnsupported;
        breakdown.kind.notLoaded = notLoaded;
        breakdown.kind.damagedRecords = damaged;
        breakdown.kind.unreadableMedia = clampedMedia;
        if (clampedUnstaged > 0) {
            breakdown.kind.notStaged = clampedUnstaged;
            breakdown.kind.stagingReasons = counts.stagingReasons;
        }
    } else if (damaged > 0 && damaged == total) {
        breakdown.kind.kind = Case::formatRecordsOnly;
        breakdown.kind.missingRecords = clampedMissing;
        breakdown.kind.unreadableRecords = clampedUnreadable;
    } else if (damaged > 0) {
        breakdown.kind.kind = Case::withFormatRecords;
        breakdown.kind.unsupported = clampedUnsupported;
        breakdown.kind.notLoaded = notLoaded;
        breakdown.kind.damagedRecords = damaged;
    } else if (clampedUnsupported < 1) {
        breakdown.kind.kind = Case::allNotLoaded;
    } else if (clampedUnsupported < total) {
        breakdown.kind.kind = Case::notLoadedAndUnsupported;
        breakdown.kind.unsupported = clampedUnsupported;
        breakdown.kind.notLoaded = notLoaded;
    } else {
        breakdown.kind.kind = Case::allUnsupported;
    }
    return breakdown;
}

std::string formatRecordPhrase(std::int64_t missing, std::int64_t unreadable, bool plural)
{
    const std::string possessive = plural ? "their" : "its";
    if (unreadable > 0 && missing > 0)
        return possessive + " audio's format records are missing or unreadable in the file";
    if (unreadable > 0)
        return possessive + " audio's format record" + (plural ? "s are" : " is") + " unreadable in the file";
    return "the file is missing " + possessive + " audio's format record" + (plural ? "s" : "");
}

std::string ClipSkipBreakdown::headline() const
{
    const std::string possessive = total == 1 ? "its" : "their";
    const std::string subject = total == 1 ? std::string("1 clip skipped") : fmt::format("All {} clips skipped", total);
    switch (kind.kind) {
    case Case::notLoadedAndUnsupported:
        return subject + fmt::format(" \u2014 {} because the media couldn't be loaded, {} because the audio format is "
                                     "outside what this app can play.", kind.notLoaded, kind.unsupported);
    case Case::formatRecordsOnly:
        return subject + " \u2014 " + formatRecordPhrase(kind.missingRecords, kind.unreadableRecords, total != 1) + ".";
    case Case::withFormatRecords:
        return subject + " \u2014 " + joined(becausePhrases(kind, false), ", ") + ".";
    case Case::allNotLoaded:
        return subject + " \u2014 " + possessive + " media couldn't be loaded.";
    case Case::allUnsupported:
        return subject + " \u2014 " + possessive + " audio format is outside what this app can play.";
    case Case::withUnreadableMedia:
    case Case::withUnstagedMedia:
        if (kind.unreadableMedia == total)
            return subject + " \u2014 " + possessive + " media is there but isn't sound this app can read.";
        if (kind.notStaged == total)
            return subject + " \u2014 " + possessive + " " + unstagedPhrase(kind.stagingReasons) + ".";
        if (kind.otherReasons == total)
            return subject + ".";
        return subject + " \u2014 " + joined(becausePhrases(kind, false), ", ") + ".";
    }
    return subject;
}

std::string ClipSkipBreakdown::reasonsText() const
{
    switch (kind.kind) {
    case Case::notLoadedAndUnsupported:
        return fmt::format("{} media couldn't be loaded, {} audio format outside what this app can play", kind.notLoaded,
                           kind.unsupported);
    case Case::formatRecordsOnly:
        return formatRecordPhrase(kind.missingRecords, kind.unreadableRecords, total != 1);
    case Case::withFormatRecords:
        return joined(countedCauses(kind), ", ");
    case Case::allNotLoaded:
        return "media couldn't be loaded";
    case Case::allUnsupported:
        return "audio format outside what this app can play";
    case Case::withUnreadableMedia:
    case Case::withUnstagedMedia:
        if (kind.unreadableMedia == total)
            return mediaTroubleWords(MediaTrouble::notSound);
        if (kind.notStaged == total)
            return unstagedPhrase(kind.stagingReasons);
        if (kind.otherReasons == total)
            return "skipped for another reason";
        return joined(countedCauses(kind), ", ");
    }
    return {};
}

std::string ClipSkipBreakdown::countLine() const
{
    return plural(total, "clip") + " skipped \u2014 " + reasonsText() + ".";
}

std::optional<std::string> ClipSkipBreakdown::remedyText() const
{
    switch (kind.kind) {
    case Case::notLoadedAndUnsupported:
        return fmt::format("If the media is on an offline drive, reconnect it and reopen \u2014 that explains {} of them.",
                           kind.notLoaded);
    case Case::formatRecordsOnly:
        return "The audio isn't on a missing drive \u2014 its format record inside the file is what's broken. Re-export "
               "the sequence from your editing system.";
    case Case::withFormatRecords:
        if (kind.notLoaded >= 1)
            return fmt::format("If the media is on an offline drive, reconnect it and reopen \u2014 that explains {} of "
                               "them; the {} with a damaged format record need a re-export from your editing system.",
                               kind.notLoaded, kind.damagedRecords);
        return fmt::format("Re-export the sequence from your editing system \u2014 the file's format records for {} of "
                           "them are damaged.", kind.damagedRecords);
    case Case::allNotLoaded:
        return "If the media is on an offline drive, reconnect it and reopen.";
    case Case::allUnsupported:
        return std::nullopt;
    case Case::withUnreadableMedia:
    case Case::withUnstagedMedia: {
        if (kind.unreadableMedia == total)
            return "The media isn't on an offline drive \u2014 it's there, but isn't sound this app can read. Replace "
                   "it with the original media and reopen.";
        if (kind.notStaged == total)
            return "Mend what kept the media from being staged, then reopen.";
        std::vector<std::string> clauses;
        if (kind.notLoaded >= 1)
            clauses.push_back(fmt::format(
                "if the media is on an offline drive, reconnect it and reopen \u2014 that explains {} of them",
                kind.notLoaded));
        if (kind.damagedRecords >= 1)
            clauses.push_back(fmt::format(
                "the {} with a damaged format record need a re-export from your editing system", kind.damagedRecords));
        if (kind.unreadableMedia >= 1)
            clauses.push_back(fmt::format("the {} whose media is there but isn't sound this app can read need the "
                                          "original media put back",
                kind.unreadableMedia));
        if (kind.notStaged >= 1)
            clauses.push_back(fmt::format(
                "the {} whose media couldn't be staged need what kept it from being staged mended", kind.notStaged));
        if (clauses.empty())
            return std::nullopt;
        return sentence(clauses);
    }
    }
    return std::nullopt;
}

std::string ClipSkipBreakdown::breakdownText(const std::string& detail) const
{
    if (const auto remedy = remedyText())
        return *remedy + " (" + detail + ")";
    return "Skip breakdown: " + detail;
}

std::optional<std::pair<std::string, std::string>> ClipSkipBreakdown::noPlayableAudioFailure() const
{
    static const std::string title = "No playable audio in this AAF";
    const std::string insideFile = " This isn't an offline drive \u2014 the damage is inside the file. "
                                   "Re-export the sequence from your editing system.";
    const std::string reconnect = " If the media is on a drive that's offline, reconnect it and reopen the AAF.";
    switch (kind.kind) {
    case Case::notLoadedAndUnsupported:
        return std::pair {title, fmt::format("All {} clips were skipped: {} because their media couldn't be loaded, {} "
                                             "because the audio format is outside what this app can play. If the media "
                                             "is on a drive that's offline, reconnect it and reopen the AAF.",
                                             total, kind.notLoaded, kind.unsupported)};
    case Case::formatRecordsOnly:
        if (total == 1)
            return std::pair {title, "The clip was skipped because "
                                         + formatRecordPhrase(kind.missingRecords, kind.unreadableRecords, false) + "."
                                         + insideFile};
        return std::pair {title, fmt::format("All {} clips were skipped because ", total)
                                     + formatRecordPhrase(kind.missingRecords, kind.unreadableRecords, true) + "." + insideFile};
    case Case::withFormatRecords: {
        const std::vector<std::string> reasons = becausePhrases(kind, true);
        const std::string remedies = kind.notLoaded >= 1
            ? "If the media is on a drive that's offline, reconnect it and reopen the AAF; the damaged format records "
              "need a re-export from your editing system."
            : "The damaged format records need a re-export from your editing system.";
        return std::pair {title, fmt::format("All {} clips were skipped: ", total) + joined(reasons, ", ") + ". " + remedies};
    }
    case Case::allNotLoaded:
        if (total == 1)
            return std::pair {title, "The clip was skipped because its media couldn't be loaded." + reconnect};
        return std::pair {title, fmt::format("All {} clips were skipped because their media couldn't be loaded.", total)
                                     + reconnect};
    case Case::allUnsupported:
        return std::nullopt;
    case Case::withUnreadableMedia:
    case Case::withUnstagedMedia: {
        const std::string inPlace = " This isn't an offline drive \u2014 replace the media with the original and "
                                    "reopen the AAF.";
        const std::string mend = " Mend what kept it from being staged, then reopen the AAF.";
        if (kind.notStaged == total)
            return std::pair{title,
                (total == 1 ? std::string("The clip was skipped because its ")
                            : fmt::format("All {} clips were skipped because their ", total))
                    + unstagedPhrase(kind.stagingReasons) + "." + mend};
        if (kind.unreadableMedia == total && total == 1)
            return std::pair{title,
                "The clip was skipped because its media is there but isn't sound this app can "
                "read."
                    + inPlace};
        if (kind.unreadableMedia == total)
            return std::pair{title,
                fmt::format("All {} clips were skipped because their media is there but isn't "
                            "sound this app can read.",
                    total)
                    + inPlace};
        std::vector<std::string> remedies;
        if (kind.notLoaded >= 1)
            remedies.push_back("if the media is on a drive that's offline, reconnect it and reopen the AAF");
        if (kind.damagedRecords >= 1)
            remedies.push_back("the damaged format records need a re-export from your editing system");
        if (kind.unreadableMedia >= 1)
            remedies.push_back("the media that is there but isn't sound this app can read needs the original put back");
        if (kind.notStaged >= 1)
            remedies.push_back("what kept the media from being staged needs mending");
        if (kind.otherReasons == total)
            return std::pair{title,
                total == 1 ? std::string("The clip was skipped; the banner's breakdown says why.")
                           : fmt::format("All {} clips were skipped; the banner's breakdown says why.", total)};
        std::string message =
            fmt::format("All {} clips were skipped: ", total) + joined(becausePhrases(kind, true), ", ") + ".";
        if (!remedies.empty())
            message += " " + sentence(remedies);
        return std::pair{title, message};
    }
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> ClipSkipBreakdown::unsupportedAudioFailure() const
{
    if (kind.kind != Case::allUnsupported)
        return std::nullopt;
    static const std::string title = "No playable audio in this AAF";
    if (total == 1)
        return std::pair{title,
            std::string("The clip was skipped because the file describes its media in a way this "
                        "app can't play.")};
    return std::pair{title,
        fmt::format("All {} clips were skipped because the file describes their media in a way "
                    "this app can't play.",
            total)};
}

} // namespace turnvale
