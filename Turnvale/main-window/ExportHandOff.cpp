/*
 * Collects what the export sheet needs to know about the selected clips and their document,
 * including the source file's size on disk.
 */
#include "Turnvale/main-window/ExportHandOff.h"

#include <sys/stat.h>
#include <unordered_set>

namespace turnvale {

std::optional<std::int64_t> fileSizeAtURL(const std::filesystem::path& url)
{
    struct stat info {};
    // stat follows symbolic links, so a link gives its target's size.
    if (::stat(url.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

ExportSelectionFacts ExportSelectionFacts::make(const TimelineDocument* document,
    const std::optional<TimelineSelection>& selection)
{
    return make(document, selection ? &*selection : nullptr);
}

ExportSelectionFacts ExportSelectionFacts::make(
    const TimelineDocument* document, const TimelineSelection* selection)
{
    ExportSelectionFacts facts;
    if (document == nullptr)
        return facts;
    // The selection is read in place: it may hold every clip of a big turnover.
    static const ClipSelectionSet nothing;
    // A time range or a null selection is treated as no clips: the counts stay zero, yet file size
    // and sequence name are still filled in.
    const auto* selected = selection != nullptr ? std::get_if<ClipSelectionSet>(&selection->value) : nullptr;
    const ClipSelectionSet& clips = selected != nullptr ? *selected : nothing;
    // Both counts come from the selection, not the document. If three clips are selected and the
    // document holds two of them, the count is 3 and foundClips has 2.
    facts.selectedClipCount = static_cast<std::int64_t>(clips.size());
    std::unordered_set<std::int64_t> tracks;
    for (const TimelineClipSelection& entry : clips) tracks.insert(entry.trackID);
    facts.selectedTrackCount = static_cast<std::int64_t>(tracks.size());
    // One pass over the document's clips (ids are unique in it), not one
    // search per selected clip.
    for (const TimelineTrack& track : document->tracks) {
        // Skips a whole track when no selected clip names it, sparing a lookup for each of its
        // clips.
        if (!tracks.contains(track.id))
            continue;
        for (const TimelineClip& clip : track.clips)
            if (clips.contains({track.id, clip.id}))
                facts.foundClips.push_back({track.id, clip.id});
    }
    if (document->fileURL)
        facts.sourceAAFBytes = fileSizeAtURL(*document->fileURL);
    facts.openedSequenceName = document->compositionName;
    return facts;
}

} // namespace turnvale
