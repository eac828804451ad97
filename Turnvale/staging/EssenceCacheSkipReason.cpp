/*
 * Turns a recorded skip reason into log text, user text and a coarser verdict on the media.
 * words() builds on trouble(): it starts with the phrase for that verdict and adds the particulars
 * in parentheses. A non-empty unusableFormat overrides kind in both of them, while message() goes
 * by kind and detail alone. The switches name every kind and have no default, so a compiler can
 * warn when a new kind is not handled.
 */
#include "Turnvale/staging/EssenceCacheSkipReason.h"

#include "Turnvale/timeline-model/DescribedSoundFormat.h"

namespace turnvale {

std::string EssenceCacheSkipReason::message() const
{
    switch (kind) {
    case Kind::missingMetadata: return "metadata missing (" + detail + ")";
    case Kind::bridgeFailure: return "bridge read failed (" + detail + ")";
    case Kind::ioFailure: return "cache write failed (" + detail + ")";
    // Both kinds share this wording and differ only in the detail.
    case Kind::externalPathNotResolved:
    case Kind::noExternalPath:
        return "external path not resolved (" + detail + ")";
    case Kind::externalContainerUnsupported: return "external container unsupported (" + detail + ")";
    case Kind::unsupported: return "unsupported (" + detail + ")";
    case Kind::notReady: return "essence not ready";
    case Kind::mediaUnreadable:
        return "media is not sound this app can read (" + detail + ")";
    case Kind::linkLoop:
        return "external path is a symbolic link loop (" + detail + ")";
    case Kind::mediaChanged:
        return "external media changed while staged (" + detail + ")";
    }
    // Reached only if kind holds a value outside the enumerators.
    return "essence not ready";
}

namespace {

// What is missing, in a user's words: each detail staging records names it,
// a length by what the file writes of it.
std::string missingMetadataWords(const std::string& detail, const std::optional<std::int64_t>& writtenLength)
{
    // Matches the exact text of the header's constants, so code that records these details must
    // use the same constants. Any other detail is passed on as it stands.
    if (detail == EssenceCacheSkipReason::embeddingUnsaid)
        return "the file doesn\u2019t say whether its media is embedded or linked";
    // A zero length with no written value is reported as 0, whereas an unsaid length below keeps
    // its empty optional.
    if (detail == EssenceCacheSkipReason::lengthZero)
        return unusableLengthText(writtenLength.value_or(0));
    if (detail == EssenceCacheSkipReason::lengthUnsaid)
        return unusableLengthText(writtenLength);
    return detail;
}

} // namespace

std::string EssenceCacheSkipReason::words() const
{
    if (!unusableFormat.empty())
        return mediaTroubleWords(trouble()) + " (" + unusableValuesText(unusableFormat) + ")";
    std::string what;
    switch (kind) {
    case Kind::missingMetadata:
        what = missingMetadataWords(detail, writtenLength);
        break;
    case Kind::ioFailure:
        what = "writing its copy for playback failed: " + detail;
        break;
    case Kind::notReady:
        what = "its staging had not finished";
        break;
    case Kind::linkLoop:
        what = detail + " is a symbolic link that loops back on itself";
        break;
    case Kind::mediaChanged:
        what = detail + " was replaced while it was being staged";
        break;
    case Kind::externalPathNotResolved:
    case Kind::noExternalPath:
    case Kind::externalContainerUnsupported:
    case Kind::bridgeFailure:
    case Kind::unsupported:
    case Kind::mediaUnreadable:
        what = detail;
        break;
    }
    // Empty particulars leave out the parentheses. A linkLoop with detail "/a/b.wav" gives the
    // notStaged phrase, then " (/a/b.wav is a symbolic link that loops back on itself)".
    return what.empty() ? mediaTroubleWords(trouble()) : mediaTroubleWords(trouble()) + " (" + what + ")";
}

MediaTrouble EssenceCacheSkipReason::trouble() const
{
    // Must be tested in the same order as in words(), so that the phrase and the listed values
    // belong together.
    if (!unusableFormat.empty())
        return MediaTrouble::noUsableFormat;
    switch (kind) {
    case Kind::externalPathNotResolved:
        return MediaTrouble::notThere;
    case Kind::noExternalPath:
        return MediaTrouble::noLocation;
    case Kind::mediaUnreadable:
    case Kind::externalContainerUnsupported:
    case Kind::bridgeFailure:
    case Kind::unsupported:
        return MediaTrouble::notSound;
    // These kinds say that staging did not finish its work, not that the file is absent or
    // unreadable.
    case Kind::missingMetadata:
    case Kind::ioFailure:
    case Kind::notReady:
    case Kind::linkLoop:
    case Kind::mediaChanged:
        return MediaTrouble::notStaged;
    }
    return MediaTrouble::notStaged;
}

} // namespace turnvale
