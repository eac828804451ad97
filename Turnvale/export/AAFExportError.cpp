/*
 * Builds the errors an AAF export reports and turns each into a message for the user. A factory
 * picks the case, stores its values in a shared set of general-purpose fields and ends with
 * finish, which renders the message through description and keeps it in text_. fromSubsetError
 * translates the writer library's errors into these same factories, replacing essence IDs with
 * readable names where it can. Because cases share fields, a factory and its branch in description
 * must agree on what each field holds.
 */
#include "Turnvale/export/AAFExportError.h"

#include "KeelsonWrite/AAFSubsetExportError.h"
#include "Turnvale/platform/PathComponents.h"
#include "Turnvale/platform/TextJoin.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>

namespace turnvale {

namespace {

// One gives "1 media file"; zero and every other count take the plural, as in "0 media files".
std::string mediaFileCount(std::size_t n)
{
    return fmt::format("{} media file{}", n, n == 1 ? "" : "s");
}

std::string lowercasedHex(std::string key)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

// Only the ID is lowercased, not the map's keys, so names must be keyed by lowercase hex; a key
// with capitals is never found. Without a match the label uses the first eight characters as
// given: "AB12CD34EF56" becomes "essence AB12CD34". A shorter ID is used whole.
std::string essenceName(const std::string& mobIDHex, const std::map<std::string, std::string>& names)
{
    if (const auto found = names.find(lowercasedHex(mobIDHex)); found != names.end())
        return found->second;
    return "essence " + mobIDHex.substr(0, 8);
}

} // namespace

std::string exportItemName(const std::filesystem::path& url)
{
    // An empty path and the bare root have no item to name and give an empty string; otherwise the
    // last component is the name, so "/a/Show.aaf" gives "Show.aaf".
    const auto components = pathComponents(url.native());
    if (components.empty() || (components.size() == 1 && components.front() == "/"))
        return {};
    return components.back();
}

// Declares a local called error, which the rest of each factory fills in. It expands to a
// declaration, so it needs a scope of its own and can be used once in each.
#define TV_MAKE(name) AAFExportError error(Case::name)

// In all these factories finish comes last: it renders the message from the fields, so a value
// stored after it would be missing from text_.
AAFExportError AAFExportError::sourceUnreadable(std::string s) { TV_MAKE(sourceUnreadable); error.text = std::move(s); return error.finish(); }
AAFExportError AAFExportError::compositionNotFound(std::string s) { TV_MAKE(compositionNotFound); error.text = std::move(s); return error.finish(); }
AAFExportError AAFExportError::slotsNotFound(std::vector<std::uint32_t> ids) { TV_MAKE(slotsNotFound); error.slotIDs = std::move(ids); return error.finish(); }
AAFExportError AAFExportError::destinationExists(std::filesystem::path u) { TV_MAKE(destinationExists); error.url = std::move(u); return error.finish(); }
AAFExportError AAFExportError::destinationUnwritable(std::string s) { TV_MAKE(destinationUnwritable); error.text = std::move(s); return error.finish(); }
AAFExportError AAFExportError::writerFault(std::string s) { TV_MAKE(writerFault); error.text = std::move(s); return error.finish(); }
AAFExportError AAFExportError::trackOrderNotWritable(std::vector<std::uint32_t> ids) { TV_MAKE(trackOrderNotWritable); error.slotIDs = std::move(ids); return error.finish(); }
AAFExportError AAFExportError::sourceMalformed(std::string s) { TV_MAKE(sourceMalformed); error.text = std::move(s); return error.finish(); }
AAFExportError AAFExportError::sourceLimitExceeded(std::string s) { TV_MAKE(sourceLimitExceeded); error.text = std::move(s); return error.finish(); }
AAFExportError AAFExportError::clipsNotFound(std::map<std::uint32_t, std::vector<ClipPath>> paths) { TV_MAKE(clipsNotFound); error.clipPaths = std::move(paths); return error.finish(); }
AAFExportError AAFExportError::clipNotSubsettable(std::uint32_t slot, ClipPath path, std::string reason)
{
    TV_MAKE(clipNotSubsettable);
    error.slotID = slot;
    error.clipPath = std::move(path);
    error.detail = std::move(reason);
    return error.finish();
}
AAFExportError AAFExportError::compositionNotClipAddressable(std::string s) { TV_MAKE(compositionNotClipAddressable); error.text = std::move(s); return error.finish(); }
AAFExportError AAFExportError::destinationIsSource(std::filesystem::path u) { TV_MAKE(destinationIsSource); error.url = std::move(u); return error.finish(); }
AAFExportError AAFExportError::destinationUnsafe(std::filesystem::path u, std::string reason) { TV_MAKE(destinationUnsafe); error.url = std::move(u); error.detail = std::move(reason); return error.finish(); }
AAFExportError AAFExportError::replacementInterrupted(std::filesystem::path destination, std::filesystem::path original)
{
    TV_MAKE(replacementInterrupted);
    error.url = std::move(destination);
    // Kept apart from url because the message names both places: the destination that may be half
    // replaced, and where the original now lies.
    error.originalAt = std::move(original);
    return error.finish();
}
AAFExportError AAFExportError::embeddedMediaMissing(std::vector<std::string> names) { TV_MAKE(embeddedMediaMissing); error.texts = std::move(names); return error.finish(); }
AAFExportError AAFExportError::embeddedMediaUnexpected(std::vector<std::string> items) { TV_MAKE(embeddedMediaUnexpected); error.texts = std::move(items); return error.finish(); }
AAFExportError AAFExportError::embeddedMediaUnreadable(std::string essence, std::string path, std::string reason)
{
    TV_MAKE(embeddedMediaUnreadable);
    error.text = std::move(essence);
    // detail holds the path here and supplied holds the reason. The message shows the reason only;
    // the path still counts when two errors are compared.
    error.detail = std::move(path);
    error.supplied = std::move(reason);
    return error.finish();
}
AAFExportError AAFExportError::embeddedMediaFormatMismatch(std::string essence, std::string field, std::string declared,
                                                           std::string supplied)
{
    TV_MAKE(embeddedMediaFormatMismatch);
    error.text = std::move(essence);
    // detail holds the name of the mismatched field, while declared and supplied hold the two
    // values, so the message can set them side by side.
    error.detail = std::move(field);
    error.declared = std::move(declared);
    error.supplied = std::move(supplied);
    return error.finish();
}
AAFExportError AAFExportError::embeddedMediaLengthMismatch(std::string essence, std::int64_t declaredSamples,
                                                           std::int64_t suppliedFrames)
{
    TV_MAKE(embeddedMediaLengthMismatch);
    error.text = std::move(essence);
    error.declaredSamples = declaredSamples;
    error.suppliedFrames = suppliedFrames;
    return error.finish();
}
AAFExportError AAFExportError::essenceNotEmbeddable(std::string essence, std::string reason) { TV_MAKE(essenceNotEmbeddable); error.text = std::move(essence); error.detail = std::move(reason); return error.finish(); }
AAFExportError AAFExportError::bundleMediaUnpinned(std::vector<std::string> names) { TV_MAKE(bundleMediaUnpinned); error.texts = std::move(names); return error.finish(); }
AAFExportError AAFExportError::bundleMediaSubstituted(std::filesystem::path u, std::string d) { TV_MAKE(bundleMediaSubstituted); error.url = std::move(u); error.detail = std::move(d); return error.finish(); }
AAFExportError AAFExportError::noDocumentOpen() { TV_MAKE(noDocumentOpen); return error.finish(); }
AAFExportError AAFExportError::noCompositionIdentity() { TV_MAKE(noCompositionIdentity); return error.finish(); }
AAFExportError AAFExportError::nothingSelected() { TV_MAKE(nothingSelected); return error.finish(); }
AAFExportError AAFExportError::cancelled() { TV_MAKE(cancelled); return error.finish(); }

#undef TV_MAKE

AAFExportError AAFExportError::fromSubsetError(const keelsonwrite::AAFSubsetExportError& error,
    const std::filesystem::path& destination, const std::map<std::string, std::string>& essenceNames,
    const std::map<std::string, std::string>& essenceFileNames)
{
    using Kind = keelsonwrite::AAFSubsetExportError::Kind;
    using Library = keelsonwrite::AAFSubsetExportError;
    // The payload is a variant whose type depends on the error's kind. The helpers below use
    // std::get_if, so a payload of an unexpected type yields an empty value instead of throwing;
    // the cases that read a struct do the same with empty or zero arguments.
    const auto& payload = error.payload();
    auto text = [&] {
        const auto* value = std::get_if<std::string>(&payload);
        return value != nullptr ? *value : std::string();
    };
    // Track IDs arrive either as a plain list or inside TrackOrderNotWritable, so both are tried.
    // Each return must have the same type, as the lambda's return type is deduced.
    auto ids = [&] {
        if (const auto* value = std::get_if<std::vector<std::uint32_t>>(&payload))
            return *value;
        if (const auto* value = std::get_if<Library::TrackOrderNotWritable>(&payload))
            return value->slotIDs;
        return std::vector<std::uint32_t>();
    };
    auto texts = [&] {
        const auto* value = std::get_if<std::vector<std::string>>(&payload);
        return value != nullptr ? *value : std::vector<std::string>();
    };
    switch (error.kind()) {
    case Kind::sourceUnreadable:
        return sourceUnreadable(text());
    case Kind::compositionNotFound:
        return compositionNotFound(text());
    case Kind::slotsNotFound: {
        // Sorted because the message lists the IDs and operator== compares them in order: 7, 2, 5
        // is reported as "2, 5, 7".
        auto sorted = ids();
        std::sort(sorted.begin(), sorted.end());
        return slotsNotFound(std::move(sorted));
    }
    case Kind::destinationExists:
        // The path comes from the caller, not from the payload, so the message names the
        // destination the caller passed in.
        return destinationExists(destination);
    case Kind::destinationUnwritable:
        return destinationUnwritable(text());
    case Kind::internalInvariant:
        // A broken invariant inside the library is not something the user can act on by case, so
        // it is reported as a general writer fault.
        return writerFault(text());
    case Kind::clipsNotFound: {
        // Rebuilt entry by entry, since each library path has to be copied into a ClipPath. The
        // slot numbers stay the keys.
        std::map<std::uint32_t, std::vector<ClipPath>> paths;
        if (const auto* value = std::get_if<Library::ClipsNotFound>(&payload))
            for (const auto& [slot, list] : *value)
                paths[slot] = std::vector<ClipPath>(list.begin(), list.end());
        return clipsNotFound(std::move(paths));
    }
    case Kind::clipNotSubsettable: {
        const auto* value = std::get_if<Library::ClipNotSubsettable>(&payload);
        return value != nullptr ? clipNotSubsettable(value->slotID, ClipPath(value->path.begin(), value->path.end()), value->reason)
                                : clipNotSubsettable(0, {}, {});
    }
    case Kind::compositionNotClipAddressable:
        return compositionNotClipAddressable(text());
    case Kind::embeddedMediaMissing: {
        std::vector<std::string> names;
        for (const auto& mobID : texts()) {
            // A file name is preferred, then the essence's own name, then the shortened ID. The
            // contains test is needed because essenceName returns a label even when nothing
            // matches, so its result alone cannot show that a file name was found.
            const std::string file = essenceName(mobID, essenceFileNames);
            names.push_back(essenceFileNames.contains(lowercasedHex(mobID)) ? file : essenceName(mobID, essenceNames));
        }
        return embeddedMediaMissing(std::move(names));
    }
    case Kind::embeddedMediaUnexpected:
        // These strings go through unchanged; they are not looked up in the name maps.
        return embeddedMediaUnexpected(texts());
    case Kind::embeddedMediaUnreadable: {
        const auto* value = std::get_if<Library::EmbeddedMediaUnreadable>(&payload);
        return value != nullptr ? embeddedMediaUnreadable(essenceName(value->mobIDHex, essenceNames), value->path, value->reason)
                                : embeddedMediaUnreadable({}, {}, {});
    }
    case Kind::embeddedMediaFormatMismatch: {
        const auto* value = std::get_if<Library::EmbeddedMediaFormatMismatch>(&payload);
        return value != nullptr ? embeddedMediaFormatMismatch(essenceName(value->mobIDHex, essenceNames), value->field,
                                                              value->declared, value->supplied)
                                : embeddedMediaFormatMismatch({}, {}, {}, {});
    }
    case Kind::embeddedMediaLengthMismatch: {
        const auto* value = std::get_if<Library::EmbeddedMediaLengthMismatch>(&payload);
        return value != nullptr ? embeddedMediaLengthMismatch(essenceName(value->mobIDHex, essenceNames),
                                                              value->declaredSamples, value->suppliedFrames)
                                : embeddedMediaLengthMismatch({}, 0, 0);
    }
    case Kind::essenceNotEmbeddable: {
        const auto* value = std::get_if<Library::EssenceNotEmbeddable>(&payload);
        return value != nullptr ? essenceNotEmbeddable(essenceName(value->mobIDHex, essenceNames), value->reason)
                                : essenceNotEmbeddable({}, {});
    }
    case Kind::sourceMalformed:
        return sourceMalformed(text());
    case Kind::sourceLimitExceeded:
        return sourceLimitExceeded(text());
    // There is no matching case here, so the library's own description becomes the text of a
    // writer fault.
    case Kind::slotOrderInvalid:
        return writerFault(error.description());
    // Both kinds share one case, as the message covers a source that numbers its tracks
    // ambiguously as well as an order that cannot be written. The IDs keep the order they came in.
    case Kind::trackNumberingAmbiguous:
    case Kind::trackOrderNotWritable:
        return trackOrderNotWritable(ids());
    case Kind::cancelled:
        return cancelled();
    }
    // The switch has no default, so a compiler can warn about a kind left out. A value outside the
    // listed kinds ends here and still yields an error carrying the library's description.
    return writerFault(error.description());
}

AAFExportError& AAFExportError::finish()
{
    // text_ is a snapshot: changing a field afterwards does not update it. The returned reference
    // is to the factory's local, which the factory copies into its by-value result before the
    // local goes away.
    text_ = description();
    return *this;
}

bool AAFExportError::operator==(const AAFExportError& other) const
{
    auto fields = [](const AAFExportError& e) {
        // std::tie makes tuples of references, so nothing is copied. text_ is left out because it
        // is derived from the case and these fields. A new field must be added here, or errors
        // differing only in it will compare equal.
        return std::tie(e.case_, e.text, e.detail, e.declared, e.supplied, e.texts, e.slotIDs, e.clipPaths, e.clipPath,
                        e.slotID, e.declaredSamples, e.suppliedFrames, e.url, e.originalAt);
    };
    return fields(*this) == fields(other);
}

std::string AAFExportError::description() const
{
    // The stored strings are set into fixed sentences, so a reason has to be a fragment that fits
    // its place. For destinationUnsafe, "it cannot be examined" lands between a dash and a full
    // stop and so needs no capital or stop of its own.
    switch (case_) {
    case Case::sourceUnreadable:
        return "The source AAF could not be read: " + text;
    case Case::compositionNotFound:
        return "The timeline " + text + " is no longer present in the source file.";
    case Case::slotsNotFound:
        return fmt::format("These tracks are not in the source file: {}", fmt::join(slotIDs, ", "));
    case Case::destinationExists:
        return exportItemName(url) + " already exists.";
    case Case::destinationUnwritable:
        return "Cannot write to " + text + ".";
    case Case::writerFault:
        return "The AAF writer reported a problem: " + text;
    case Case::trackOrderNotWritable:
        return "These tracks can't be written in the order shown: the source AAF numbers or identifies them in a way "
               "the new order would contradict. Nothing was written. Use View → Reset Track Order and export again to "
               "keep the editor's order.";
    case Case::sourceMalformed:
        return "The source AAF is damaged in a way that cannot be exported safely (" + text + "). Nothing was written.";
    case Case::sourceLimitExceeded:
        return "The source AAF exceeds a limit the exporter enforces (" + text + "). Nothing was written.";
    case Case::clipsNotFound: {
        // Adds up the paths over all slots, not the slots themselves: two clips on slot 1 and
        // three on slot 4 are reported as 5.
        std::size_t count = 0;
        for (const auto& [slot, paths] : clipPaths)
            count += paths.size();
        return fmt::format("{} selected clip(s) are no longer in the source file. Reopen the AAF and reselect.", count);
    }
    case Case::clipNotSubsettable:
        return fmt::format("A selected clip on track slot {} cannot be exported on its own ({}). Deselect it, or export "
                           "without it.",
                           slotID, detail);
    case Case::compositionNotClipAddressable:
        return "This AAF's clips cannot be addressed individually for export.";
    case Case::destinationIsSource:
        return "“" + exportItemName(url) + "” is the AAF you are exporting from. Choose a different name or folder — "
               "an export never writes over its source.";
    case Case::destinationUnsafe:
        return "“" + exportItemName(url) + "” can’t be used as the export destination — " + detail +
               ". Choose a different name or folder.";
    case Case::replacementInterrupted:
        // The destination is given by name only, but the preserved original by its full path,
        // because the user has to find it.
        return "Replacing “" + exportItemName(url) + "” failed partway. Your original file was preserved at “" +
               originalAt.native() +
               "”. The destination may now be in an uncertain state — do not move, delete, or overwrite either "
               "location until you have inspected both. Turnvale did not clean up whatever temporary items remain.";
    case Case::embeddedMediaMissing:
        return mediaFileCount(texts.size()) +
               " this export needs could not be staged, so the AAF cannot be made self-contained: " +
               joined(texts, ", ");
    case Case::embeddedMediaUnexpected:
        // Joined with semicolons, unlike the comma-separated lists of names in the other media
        // messages.
        return "Media was offered for essences that do not take it: " + joined(texts, "; ");
    case Case::embeddedMediaUnreadable:
        return "The staged media for “" + text + "” could not be read: " + supplied;
    case Case::embeddedMediaFormatMismatch:
        return "The staged media for “" + text + "” does not match what the AAF declares: " + detail + " is " +
               declared + " in the AAF but " + supplied + " in the file.";
    case Case::embeddedMediaLengthMismatch:
        // The arguments run in the reverse of the factory's order, supplied frames first: 47990
        // supplied against 48000 declared reads "is 47990 frames, but the AAF declares 48000
        // samples".
        return fmt::format("The staged media for “{}” is {} frames, but the AAF declares {} samples.", text,
                           suppliedFrames, declaredSamples);
    case Case::essenceNotEmbeddable:
        return "“" + text + "” cannot be embedded (" + detail + ").";
    case Case::bundleMediaUnpinned:
        // The names are followed by a full stop and advice, so this list sits in mid-message,
        // where embeddedMediaMissing ends with its list.
        return mediaFileCount(texts.size()) +
               " this export needs could not be traced back to the file it was read from, so the bundle was not "
               "created: " +
               joined(texts, ", ") + ". Reopen the AAF and try again.";
    case Case::bundleMediaSubstituted:
        return "“" + exportItemName(url) + "” is no longer the media this AAF was opened with (" + detail +
               "), so the export stopped rather than deliver a file it cannot vouch for. Nothing was created.";
    case Case::noDocumentOpen:
        return "No AAF is open.";
    case Case::noCompositionIdentity:
        return "This AAF's timeline has no identifier, so a subset cannot be written.";
    case Case::nothingSelected:
        return "Select at least one clip to choose the tracks to export.";
    case Case::cancelled:
        return "Export cancelled.";
    }
    // Reached only by a value outside the listed cases, which then has an empty message.
    return {};
}

} // namespace turnvale
