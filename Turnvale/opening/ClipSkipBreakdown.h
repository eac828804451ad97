#pragma once

#include "Turnvale/opening/OpenDamage.h"
#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"
#include "Turnvale/timeline-model/TimelineDocument.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace turnvale {

// The clips counted under each cause (see countSkippedClipCauses).
struct ClipSkipCounts {
    std::int64_t unsupported = 0;
    std::int64_t missing = 0;
    std::int64_t unreadable = 0;
    std::int64_t unreadableMedia = 0;
    std::int64_t notStaged = 0;
    std::vector<std::string> stagingReasons = {}; // of the notStaged clips, each once, in the order met
    std::int64_t notThere = 0;               // ClipSkip::mediaNotThere
    bool operator==(const ClipSkipCounts&) const = default;
};

// Why the clips that the engine skipped were skipped, divided among five
// causes (unsupported format, damaged format record, media that is there but
// is not sound this app can read, media that could not be staged, with why,
// and media not there), the rest skipped for another reason (the engine's
// own, told in the breakdown's list), with every count clamped to the total,
// and its texts. Only the clips whose media is not there are pointed at an
// offline drive. Plain value; pure.
struct ClipSkipBreakdown {
    struct Kind {
        enum class Case {
            notLoadedAndUnsupported,
            formatRecordsOnly,
            withFormatRecords,
            allNotLoaded,
            allUnsupported,
            withUnreadableMedia,
            // Some media not staged, or clips skipped for another reason:
            // each cause listed with its count.
            withUnstagedMedia
        };
        Case kind = Case::allNotLoaded;
        // The media of `notLoaded` clips is not there.
        std::int64_t unsupported = 0;       // notLoadedAndUnsupported, withFormatRecords, with...Media
        std::int64_t notLoaded = 0;         // notLoadedAndUnsupported, withFormatRecords, with...Media
        std::int64_t missingRecords = 0;    // formatRecordsOnly
        std::int64_t unreadableRecords = 0; // formatRecordsOnly
        std::int64_t damagedRecords = 0;    // withFormatRecords, with...Media
        std::int64_t unreadableMedia = 0;   // with...Media
        std::int64_t notStaged = 0;         // withUnstagedMedia
        // What kept their media from being staged, each once.
        std::vector<std::string> stagingReasons = {}; // withUnstagedMedia
        std::int64_t otherReasons = 0;                // withUnstagedMedia: none of the causes above
        bool operator==(const Kind&) const = default;
    };

    std::int64_t total = 1;
    Kind kind;

    bool operator==(const ClipSkipBreakdown&) const = default;

    // Nothing when total < 1. Counts are clamped in the order unsupported,
    // missing, unreadable, unreadable media; negative counts count as 0; the
    // rest is media not there.
    static std::optional<ClipSkipBreakdown> make(std::int64_t total, std::int64_t unsupported, std::int64_t missing,
        std::int64_t unreadable, std::int64_t unreadableMedia = 0);
    // The same from counts of every cause, clamped in that order, then media
    // not staged and media not there; the rest was skipped for another reason.
    static std::optional<ClipSkipBreakdown> make(std::int64_t total, const ClipSkipCounts& counts);

    // Whether some skipped clips are explained by damage the user can mend
    // (a format record, or media that is there but does not read): the window
    // then tells the causes even while the rest plays.
    bool explainsDamage() const;
    // The title of the notice that gives the count line: the AAF itself is
    // damaged only where a format record is.
    std::string countTitle() const;

    std::string headline() const;
    std::string countLine() const;
    std::string reasonsText() const;
    std::optional<std::string> remedyText() const;
    std::string breakdownText(const std::string& detail) const;
    // (title, message); none for allUnsupported.
    std::optional<std::pair<std::string, std::string>> noPlayableAudioFailure() const;
    // (title, message) for allUnsupported when no rejected format explains
    // the clips (their media is described other than by a sound descriptor),
    // so no rejection notice tells of them; none for other kinds.
    std::optional<std::pair<std::string, std::string>> unsupportedAudioFailure() const;
};

// Clips the engine skips because their essence was rejected. Only clips the
// engine would have played count: muted clips and clips without a positive
// timeline range are skipped silently and are left out.
std::int64_t countClipsOfRejectedEssences(const TimelineDocument& document,
                                          const std::vector<TimelineDescriptorRejection>& rejections);

// All inputs of the breakdown, from the one rule that decides why a
// clip gets no playable essence (`clipSkip`), each clip in at most one of
// them: a clip whose sound's only description gives no usable format, or
// whose media is described other than by a sound descriptor, is unsupported;
// one whose source has no format record or is not in the file is missing;
// one whose format record does not read (or names no media file) is
// unreadable; one whose media is there but is not sound this app can read is
// unreadable media; one whose media staging could not stage is not staged,
// with staging's reason; one whose media is not there (ClipSkip::mediaNotThere,
// nothing else, whatever its description says) is not there.
ClipSkipCounts countSkippedClipCauses(const TimelineDocument& document, const UnstagedEssenceReason& unstaged);

std::string formatRecordPhrase(std::int64_t missing, std::int64_t unreadable, bool plural);

} // namespace turnvale
