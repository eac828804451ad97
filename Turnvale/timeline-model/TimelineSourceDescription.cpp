/*
 * Works out why a clip gets no sound and puts the reason into words. clipSkip looks only at the
 * first reference: unplayableDescription answers when it names no essence, and otherwise
 * essenceSkip asks staging through the callback about the essence it names. Both consult the
 * document's unplayableSources, and the two word tables turn the outcome into the reason text.
 */
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include "Turnvale/timeline-model/TimelineDocument.h"

namespace turnvale {

namespace {

std::optional<TimelineSourceDescription> describedSource(
    const std::optional<std::string>& sourceMobID, const TimelineDocument& document)
{
    if (!sourceMobID)
        return std::nullopt;
    const auto found = document.unplayableSources.find(TimelineDocument::sourceKey(*sourceMobID));
    if (found == document.unplayableSources.end())
        return std::nullopt;
    return found->second;
}

} // namespace

std::string skippedClipReason(TimelineSourceDescription description)
{
    switch (description) {
    case TimelineSourceDescription::insideMultipleDescriptor:
        return "media described inside a multiple descriptor";
    case TimelineSourceDescription::notSoundDescriptor:
        return "media described by a descriptor that is not a sound descriptor";
    case TimelineSourceDescription::descriptionMissing:
        return "audio format record missing from the file";
    case TimelineSourceDescription::descriptionUnreadable:
        return "media whose description does not read";
    case TimelineSourceDescription::noMedia:
        return "no media for it in the file";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new enumerator lacks its words.
    return {};
}

std::string mediaTroubleWords(MediaTrouble trouble)
{
    switch (trouble) {
    // Shares its words with descriptionUnreadable because essenceSkip reports the two as the same
    // reason.
    case MediaTrouble::noLocation:
        return skippedClipReason(TimelineSourceDescription::descriptionUnreadable);
    case MediaTrouble::notSound:
        return "media there but not sound this app can read";
    case MediaTrouble::notThere:
        return "media couldn't be loaded";
    case MediaTrouble::noUsableFormat:
        return "audio format outside what this app can play";
    case MediaTrouble::notStaged:
        return "media couldn't be staged";
    }
    return {};
}

std::optional<TimelineSourceDescription> unplayableDescription(
    const std::vector<TimelineSourceReference>& references, const TimelineDocument& document)
{
    if (!references.empty() && references.front().essenceIndex)
        return std::nullopt;
    if (references.empty())
        return TimelineSourceDescription::noMedia;
    const TimelineSourceReference& first = references.front();
    // The source mob's own entry wins. A source mob that is named but has no entry gives noMedia
    // without a look at the master; the master counts only when no source mob is named.
    if (const auto described = describedSource(first.sourceMobID, document))
        return described;
    // A source mob that does not read leaves the reference only its master.
    if (!first.sourceMobID)
        return describedSource(first.masterMobID, document).value_or(TimelineSourceDescription::noMedia);
    return TimelineSourceDescription::noMedia;
}

// When the description explains the skip, `media` keeps its default notStaged, even if staging
// reported notThere, so mediaNotThere() stays false for that clip.
std::optional<ClipSkip> essenceSkip(std::int64_t index, const std::optional<std::string>& referencedSource,
    const TimelineDocument& document, const UnstagedEssenceReason& unstagedReason)
{
    // An empty std::function would throw when called, so a missing callback is read as "everything
    // staged" and gives no skip.
    std::optional<UnstagedEssence> unstaged = unstagedReason ? unstagedReason(index) : std::nullopt;
    if (!unstaged)
        return std::nullopt;
    // The essence's own source first: a reference may not spell it.
    std::optional<std::string> source = referencedSource;
    // The index comes from the file's reference and is signed, so both ends are checked before it
    // subscripts `essences`. Outside that range, or when the essence names no source, the
    // reference's own source stays in use.
    if (index >= 0 && static_cast<std::size_t>(index) < document.essences.size()
        && document.essences[static_cast<std::size_t>(index)].sourceMobID)
        source = document.essences[static_cast<std::size_t>(index)].sourceMobID;
    // A description that does not read, or names no file, explains what
    // staging met: the media cannot be looked for, so it is not offline.
    if (describedSource(source, document) == TimelineSourceDescription::descriptionUnreadable
        || unstaged->trouble == MediaTrouble::noLocation)
        return ClipSkip{skippedClipReason(TimelineSourceDescription::descriptionUnreadable),
            TimelineSourceDescription::descriptionUnreadable};
    // Staging may leave its reason empty; the trouble's plain words then stand in, so a skip with
    // a known trouble has a text to show.
    if (unstaged->reason.empty())
        unstaged->reason = mediaTroubleWords(unstaged->trouble);
    // The description stays absent here, which is what lets mediaNotThere() be true for a file
    // that was not found.
    return ClipSkip{std::move(unstaged->reason), std::nullopt, unstaged->trouble};
}

std::optional<ClipSkip> clipSkip(const std::vector<TimelineSourceReference>& references,
    const TimelineDocument& document, const UnstagedEssenceReason& unstagedReason)
{
    if (const auto description = unplayableDescription(references, document))
        return ClipSkip{skippedClipReason(*description), description};
    // With no description returned, the list is not empty and its first reference has an
    // essenceIndex; front() and the dereference below rely on that.
    const TimelineSourceReference& first = references.front();
    return essenceSkip(*first.essenceIndex, first.sourceMobID, document, unstagedReason);
}

} // namespace turnvale
