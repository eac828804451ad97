/*
 * Decides for each audio output name whether the export may create a file or replace one, and
 * checks that decision again later. authorizeAudioOutputs probes each path and records a
 * Disposition; verifiedDisposition probes again and throws when the disk no longer agrees with the
 * record. Both build their paths with safeOutputURL and turn away protected sources with
 * refuseIfProtected. Refusals are thrown as ExportDestinationError, so one bad name ends the whole
 * authorization.
 */
#include "Turnvale/export/AudioDestinationAuthorization.h"

#include "Turnvale/export/ExportFileNames.h"
#include "Turnvale/timeline-model/UnicodeText.h"

#include <fmt/format.h>

namespace turnvale {

namespace {

void refuseIfProtected(const std::filesystem::path& url, const ProtectedSourceSet& protectedSources)
{
    if (const auto source = protectedSources.conflictingSource(url))
        throw ExportDestinationError::protectedSource(url, std::string(ProtectedSource::phrase(source->role)),
                                                      source->displayPath());
}

} // namespace

std::filesystem::path safeOutputURL(const std::string& name, const std::filesystem::path& folder)
{
    // The stem is the text before the first dot, or the whole name if there is none. "Mix.v2.wav"
    // has the stem "Mix" and passes, while a name of blanks followed by ".wav" is refused.
    const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.starts_with(".")
        || trimWhitespaceAndNewlines(stem).empty())
        throw ExportDestinationError::unsafeOutputName(name);
    return folder / name;
}

AudioDestinationAuthorization authorizeAudioOutputs(const ApprovedLocation& location,
                                                    const std::vector<std::string>& names,
                                                    const std::set<std::string>& namesToReplace,
                                                    const ExportDestinationPolicy& policy,
                                                    const ProtectedSourceSet& protectedSources)
{
    using Disposition = AudioDestinationAuthorization::Disposition;
    AudioDestinationAuthorization authorization{location, {}, policy, protectedSources};
    for (const auto& name : names) {
        const auto url = safeOutputURL(name, location.directory);
        const auto probe = FileIdentity::probePath(url);
        switch (probe.kind) {
        case FileIdentity::Probe::Case::failed:
            throw ExportDestinationError::locationUnverifiable(
                url, fmt::format("the item already at “{}” cannot be examined (errno {})", name, probe.errorNumber));
        case FileIdentity::Probe::Case::absent:
            authorization.outputs[name] = Disposition::createNew();
            break;
        case FileIdentity::Probe::Case::present:
            // namesToReplace is searched by folded name, so its entries must be folded with
            // foldFileName too, while `outputs` keeps the name as given. An item not approved is
            // recorded as new, and verifiedDisposition refuses that name for as long as the item
            // is there.
            if (!namesToReplace.contains(foldFileName(name))) {
                // The writer will refuse the name unless the item goes first.
                authorization.outputs[name] = Disposition::createNew();
                break;
            }
            refuseIfProtected(url, protectedSources);
            if (probe.identity.kind == FileIdentity::Kind::directory)
                throw ExportDestinationError::locationRefused(url, "a folder has that name, and an export never replaces a folder");
            if (probe.identity.kind != FileIdentity::Kind::file)
                throw ExportDestinationError::locationRefused(url, "the item with that name is not a regular file");
            // The identity is stored with the approval, so it covers this very file and not
            // whatever bears the name later.
            authorization.outputs[name] = Disposition::replace(probe.identity);
            break;
        }
    }
    return authorization;
}

AudioDestinationAuthorization::Disposition AudioDestinationAuthorization::verifiedDisposition(const std::string& name) const
{
    const auto url = safeOutputURL(name, location.directory);
    const auto recorded = outputs.find(name);
    // The lookup uses the exact spelling given to authorizeAudioOutputs, without folding. A name
    // that was not authorized is refused here.
    if (recorded == outputs.end())
        throw ExportDestinationError::unsafeOutputName(name);
    const auto probe = FileIdentity::probePath(url);
    // A new file needs the path to be absent now: an item that has appeared since, or a probe that
    // fails, stops it.
    if (recorded->second.kind == Disposition::Kind::createNew) {
        if (probe.kind == FileIdentity::Probe::Case::failed)
            throw ExportDestinationError::locationUnverifiable(url, fmt::format("it cannot be examined (errno {})", probe.errorNumber));
        if (probe.kind == FileIdentity::Probe::Case::present)
            throw ExportDestinationError::locationRefused(
                url, "something with that name appeared after you chose the destination, and it was not approved for "
                     "replacement");
    } else {
        if (!probe.isPresent())
            throw ExportDestinationError::locationRefused(url, "the file approved for replacement is no longer there");
        // Presence alone is not enough. If the approved file was swapped for another of the same
        // name, the identities differ and the replacement is refused.
        if (probe.identity != recorded->second.identity)
            throw ExportDestinationError::locationRefused(url, "the item there now is not the one approved for replacement");
    }
    // Runs for new names too, which authorizeAudioOutputs records without this check.
    refuseIfProtected(url, protectedSources);
    return recorded->second;
}

} // namespace turnvale
