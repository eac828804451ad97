/*
 * Decides whether an AAF export can embed its linked media or must be a folder with that media
 * beside it, then picks the files to copy and words the report on them. computeAAFExportRouting
 * asks the cache for each linked essence's verdict and, through a callback such as the one
 * writerEmbedding makes, which staged files the writer would refuse. planBundleMedia matches the
 * needed essences to pinned files, and bundleCopiedMediaNotes joins that plan to the routing by
 * mob id. Mob ids taken from the document go through lowercasedMobID before they serve as keys, so
 * a key in another case would find nothing.
 */
#include "Turnvale/export/AAFExportRouting.h"

#include "Turnvale/export/AAFExportError.h"
#include "Turnvale/platform/FileURL.h"
#include "Turnvale/timeline-model/TimelineSourceDescription.h"

#include "KeelsonWrite/EmbedPlan.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace turnvale {

namespace {

// Why the essence gives no sound, by the rule every reader of a clip of it
// uses; none when it staged.
std::optional<ClipSkip> skipOf(
    const TimelineEssence& essence, const TimelineDocument& document, const EssenceVerdict& verdict)
{
    // The lambda answers from this one verdict and holds it by reference, so it is good only while
    // this call runs.
    return essenceSkip(essence.index, essence.sourceMobID, document,
        [&verdict](std::int64_t index) { return verdict.unstagedReason(index); });
}

// Only a file that was not there is "not found".
bool notThere(const TimelineEssence& essence, const TimelineDocument& document, const EssenceVerdict& verdict)
{
    const auto skip = skipOf(essence, document, verdict);
    return skip && skip->mediaNotThere();
}

} // namespace

std::string lowercasedMobID(std::string text)
{
    // The range test leaves the result independent of the locale and passes bytes outside A to Z
    // unchanged, so "AB-9F" becomes "ab-9f".
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

AAFRoutingCacheQuery::Embedding writerEmbedding(std::filesystem::path source)
{
    // The callback owns its copy of the path, so it may outlive the caller's. The AAF is opened
    // only when the callback runs, and again on each call.
    return [source = std::move(source)](const std::map<std::string, std::filesystem::path>& staged) {
        WriterEmbedding answer;
        try {
            keelsonwrite::SubsetSource file(source);
            keelsonwrite::EmbeddingForecast forecast = keelsonwrite::forecastEmbedding(file, staged);
            for (const auto& [key, refusal] : forecast.refusals) answer.refusals.emplace(key, refusal.plainReason());
            answer.describedFromMedia = std::move(forecast.describedFromMedia);
        } catch (const std::exception&) {
            // Returns a new empty value, not `answer`, which may be half filled if the throw came
            // while refusals were being copied. With no refusals the routing keeps every staged
            // file as embeddable.
            return WriterEmbedding{};
        }
        return answer;
    };
}

AAFExportRouting computeAAFExportRouting(const SubsetKeptClips& keptClips, const TimelineDocument& document,
                                         const AAFRoutingCacheQuery& cache)
{
    AAFExportRouting routing;
    const bool anyLinked = std::any_of(document.essences.begin(), document.essences.end(),
                                       [](const TimelineEssence& essence) { return essence.isEmbedded == false; });
    // Without linked media the default routing stands: self-contained, nothing to embed, and empty
    // name maps. The cache is not asked at all.
    if (!anyLinked)
        return routing;

    const std::set<std::int64_t> needed = neededEssenceIndices(keptClips, document);
    std::map<std::string, std::filesystem::path> embedded;
    for (const TimelineEssence& essence : document.essences) {
        // The maps and sets of the routing are keyed by mob id, so an essence without one has no
        // entry in them.
        if (!essence.sourceMobID)
            continue;
        const std::string key = lowercasedMobID(*essence.sourceMobID);
        routing.essenceNames[key] = essenceDisplayName(essence);
        if (essence.originalFilePath) {
            const std::filesystem::path file(shownLink(*essence.originalFilePath));
            // A path that ends in a separator has no file name. It gets no entry, and
            // shownSourceName then falls back to the essence's own name.
            if (!file.filename().empty())
                routing.essenceFileNames[key] = file.filename().string();
        }
        if (essence.isEmbedded != false)
            continue;
        if (needed.contains(essence.index))
            routing.neededLinkedMobIDs.insert(key);
        bool supplied = false;
        // Any staged linked essence enters `embedded`, needed or not, but only a needed one left
        // unsupplied forces a bundle. With no verdict callback nothing is supplied, so each needed
        // linked essence counts as unsupplied.
        if (cache.verdict) {
            const EssenceVerdict verdict = cache.verdict(essence.index);
            if (const CachedEssence* staged = verdict.cachedEssence(); staged != nullptr) {
                embedded[key] = staged->cacheURL;
                supplied = true;
            }
            if (notThere(essence, document, verdict))
                routing.linkedNotFound.insert(key);
        }
        if (!supplied && needed.contains(essence.index)) {
            routing.unsuppliedRequired.push_back(essenceDisplayName(essence));
            routing.unsuppliedRequiredMobIDs.insert(key);
        }
    }
    // A staged file the writer would refuse to embed (not a WAVE, or not what
    // its descriptor says) would end a self-contained export: that essence
    // stays linked instead, and goes beside the AAF when the kept clips play
    // it. Asked whatever else is missing: a bundle embeds nothing, but its
    // report says why each refused file is beside the AAF.
    std::set<std::string> describedFromMedia;
    if (!embedded.empty() && cache.embedding) {
        WriterEmbedding answer = cache.embedding(embedded);
        routing.notEmbeddable = std::move(answer.refusals);
        describedFromMedia = std::move(answer.describedFromMedia);
        // Drops refusals for keys the writer was not asked about. This must come before the erase
        // below: once the refused keys have left `embedded`, the same test would discard every
        // refusal.
        std::erase_if(
            routing.notEmbeddable, [&embedded](const auto& refusal) { return !embedded.contains(refusal.first); });
        for (const auto& [key, reason] : routing.notEmbeddable) embedded.erase(key);
        // The first loop took a staged file as supplied before the writer was asked, so the needed
        // ones it refuses are added here. A refused essence that the kept clips do not play just
        // stays linked and does not change the shape.
        for (const TimelineEssence& essence : document.essences)
            if (essence.sourceMobID && essence.isEmbedded == false && needed.contains(essence.index)
                && routing.notEmbeddable.contains(lowercasedMobID(*essence.sourceMobID))) {
                routing.unsuppliedRequired.push_back(essenceDisplayName(essence));
                routing.unsuppliedRequiredMobIDs.insert(lowercasedMobID(*essence.sourceMobID));
            }
    }
    std::sort(routing.unsuppliedRequired.begin(), routing.unsuppliedRequired.end());
    // One needed essence without an embeddable file decides the shape for all. If two are needed
    // and the writer refuses one, the export is a bundle and embeddedMedia stays unset, though the
    // other file could be embedded.
    if (routing.unsuppliedRequired.empty()) {
        routing.shape = AAFExportRouting::Shape::selfContained;
        // This reads `embedded`, so it has to run before the map is moved away below. It keeps
        // only keys still to be embedded, since refused ones were erased.
        for (const std::string& key : describedFromMedia)
            if (embedded.contains(key))
                routing.describedFromMedia.insert(key);
        if (!embedded.empty())
            routing.embeddedMedia = std::move(embedded);
    } else {
        routing.shape = AAFExportRouting::Shape::bundle;
    }
    return routing;
}

std::set<std::string> sourcesWithCopiedRecords(
    const std::set<std::string>& carried, const std::set<std::string>& describedFromMedia)
{
    std::set<std::string> copied;
    // set_difference needs both ranges sorted the same way, which std::set provides. Carried {a,
    // b, c} with {b} described from media gives {a, c}.
    std::set_difference(carried.begin(), carried.end(), describedFromMedia.begin(), describedFromMedia.end(),
        std::inserter(copied, copied.end()));
    return copied;
}

BundleMediaPlan planBundleMedia(const SubsetKeptClips& keptClips, const TimelineDocument& document,
                                const std::vector<PinnedExternalSource>& pinnedSources,
                                const std::function<EssenceVerdict(std::int64_t)>& verdict)
{
    const std::set<std::int64_t> needed = neededEssenceIndices(keptClips, document);
    // The map points into pinnedSources and copies nothing; a pin is copied only when the plan
    // takes it.
    std::map<std::int64_t, const PinnedExternalSource*> pinByIndex;
    for (const PinnedExternalSource& pin : pinnedSources)
        pinByIndex.emplace(pin.essenceIndex, &pin); // the first pin of an index wins

    BundleMediaPlan plan;
    std::vector<std::string> unpinned;
    for (const TimelineEssence& essence : document.essences) {
        if (!needed.contains(essence.index) || essence.isEmbedded == true)
            continue;
        // Recorded before the verdict is looked at, so the set also covers needed sources that end
        // up skipped or unplayable.
        if (essence.sourceMobID)
            plan.sourceMobIDs.insert(lowercasedMobID(*essence.sourceMobID));
        // Presence only: an empty name is used as it stands.
        const std::string name = essence.name         ? *essence.name
                                 : essence.uniqueName ? *essence.uniqueName
                                                      : "essence " + std::to_string(essence.index);
        // A missing callback counts as an unknown verdict, which lands in the last branch, so any
        // needed linked essence then ends in the throw below.
        const EssenceVerdict answer = verdict ? verdict(essence.index) : EssenceVerdict::unknown();
        if (answer.skipReason() != nullptr) {
            // A skip reason that yields no ClipSkip is listed with the missing files, because
            // there is no reason text to show for it.
            if (const auto skip = skipOf(essence, document, answer); skip && !skip->mediaNotThere())
                plan.unplayable.emplace_back(name, skip->reason);
            else
                plan.skippedNames.push_back(name);
        } else if (answer.cachedEssence() != nullptr) {
            const auto pin = pinByIndex.find(essence.index);
            if (pin != pinByIndex.end()) {
                plan.pins.push_back(*pin->second);
                // Pushes an entry even without a mob id, because bundleCopiedMediaNotes pairs the
                // two vectors by index.
                plan.pinSourceMobIDs.push_back(essence.sourceMobID ? lowercasedMobID(*essence.sourceMobID) : "");
            } else
                unpinned.push_back(name);
        } else {
            unpinned.push_back(name);
        }
    }
    // Thrown after the loop, so that the error names all the unpinned essences and not just the
    // first.
    if (!unpinned.empty())
        throw AAFExportError::bundleMediaUnpinned(std::move(unpinned));
    return plan;
}

namespace {

// A source as the report names it: by its file (the channels of one clip
// share the clip's name), else by its own name.
std::string shownSourceName(const AAFExportRouting& routing, const std::string& key)
{
    if (const auto file = routing.essenceFileNames.find(key); file != routing.essenceFileNames.end())
        return file->second;
    if (const auto name = routing.essenceNames.find(key); name != routing.essenceNames.end())
        return name->second;
    return "a source of the kept clips";
}

std::string joinedClauses(const std::vector<std::string>& clauses)
{
    std::string out;
    // One clause stands alone, two give "A and B", three give "A, B and C", and an empty list
    // gives empty text.
    for (std::size_t i = 0; i < clauses.size(); ++i)
        out += (i == 0 ? "" : i + 1 == clauses.size() ? " and " : ", ") + clauses[i];
    return out;
}

} // namespace

std::vector<std::string> bundleCopiedMediaNotes(const AAFExportRouting& routing, const BundleMediaPlan& plan)
{
    // Each refused file with its reason; then the files that could have been
    // embedded, together, with why the export is a bundle told once.
    std::vector<std::string> notes;
    std::vector<std::string> embeddable;
    std::vector<FileIdentity> told; // the copy copies one file once
    for (std::size_t i = 0; i < plan.pins.size(); ++i) {
        const PinnedExternalSource& pin = plan.pins[i];
        // Sources with different mob ids can be pinned to one file. The first such pin decides the
        // name and reason shown, and later ones add no line.
        if (std::find(told.begin(), told.end(), pin.identity) != told.end())
            continue;
        told.push_back(pin.identity);
        const std::string key = i < plan.pinSourceMobIDs.size() ? plan.pinSourceMobIDs[i] : std::string();
        const std::string shown = "\u201C" + shownSourceName(routing, key) + "\u201D";
        if (const auto refusal = routing.notEmbeddable.find(key); refusal != routing.notEmbeddable.end())
            notes.push_back(shown + " could not be embedded (" + refusal->second
                + "), so it is copied beside the AAF, which links to it.");
        else
            embeddable.push_back(shown);
    }
    // When each file was refused, the notes above already explain the bundle, so no closing
    // sentence is needed.
    if (embeddable.empty())
        return notes;

    std::set<std::string> refused, notFound; // sorted, each name once
    // Splits the sources that forced the bundle by cause. The sets hold shown names, not ids, so
    // two sources read from files of the same name count once, also when choosing "was" or "were".
    for (const std::string& key : routing.unsuppliedRequiredMobIDs)
        (routing.linkedNotFound.contains(key) ? notFound : refused)
            .insert("\u201C" + shownSourceName(routing, key) + "\u201D");
    std::vector<std::string> causes;
    if (!refused.empty())
        causes.push_back(
            joinedClauses(std::vector<std::string>(refused.begin(), refused.end())) + " could not be embedded");
    if (!notFound.empty())
        causes.push_back(joinedClauses(std::vector<std::string>(notFound.begin(), notFound.end()))
            + (notFound.size() == 1 ? " was not found" : " were not found"));
    const bool one = embeddable.size() == 1;
    // With A and B embeddable, C refused and D missing, this reads: “A” and “B” could have been
    // embedded, but are copied beside the AAF, which links to them: the export is a folder because
    // “C” could not be embedded, and “D” was not found.
    notes.push_back(joinedClauses(embeddable) + " could have been embedded, but " + (one ? "is" : "are")
        + " copied beside the AAF, which links to " + (one ? "it" : "them") + ": the export is a folder because "
        + (causes.empty()            ? "a source could not be embedded"
                : causes.size() == 1 ? causes[0]
                                     : causes[0] + ", and " + causes[1])
        + ".");
    return notes;
}

} // namespace turnvale
