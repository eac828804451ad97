/*
 * Builds the text of an export error from its kind and payload. The constructor stores both and
 * then calls describe(), which picks the wording by kind and takes from the payload the one
 * alternative that belongs to that kind. Lists of slots, paths and clips go through the bracketing
 * helpers, so they look the same in each message. Nothing is formatted later: the finished text is
 * kept in the error.
 */
#include "KeelsonWrite/AAFSubsetExportError.h"

#include <fmt/format.h>

namespace keelsonwrite {

namespace {

// Puts the separator between entries only; an empty list gives an empty string, where bracketed()
// would give "[]".
std::string joined(const std::vector<std::string>& texts, const char* separator)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += texts[i];
    }
    return out;
}

// The shared form of the lists here; the elements must be of a type fmt can format, which is why
// clip paths are turned into strings first.
template <typename T>
std::string bracketed(const std::vector<T>& values)
{
    return fmt::format("[{}]", fmt::join(values, ", "));
}

// Slots come out in ascending order because the payload is a std::map. Slot 3 with paths [0, 2]
// and [1] gives "[3: [[0, 2], [1]]]".
std::string formatClipsNotFound(const AAFSubsetExportError::ClipsNotFound& clips)
{
    std::vector<std::string> entries;
    for (const auto& [slotID, paths] : clips) {
        std::vector<std::string> formatted;
        for (const ComponentPath& path : paths)
            formatted.push_back(formatComponentPath(path));
        entries.push_back(fmt::format("{}: {}", slotID, bracketed(formatted)));
    }
    return bracketed(entries);
}

// The kind and the payload must match: std::get throws std::bad_variant_access when the payload
// holds another alternative. The factories in the header keep the pairs right.
std::string describe(AAFSubsetExportError::Kind kind, const AAFSubsetExportError::Payload& payload)
{
    using Kind = AAFSubsetExportError::Kind;
    // These lambdas read the payload only when a case calls them, so a kind with another payload
    // shape, or with none, is not touched by them.
    auto text = [&] { return std::get<std::string>(payload); };
    auto ids = [&] { return formatUInt32List(std::get<std::vector<std::uint32_t>>(payload)); };
    auto texts = [&] { return std::get<std::vector<std::string>>(payload); };
    switch (kind) {
    case Kind::sourceUnreadable: return "source unreadable: " + text();
    case Kind::compositionNotFound: return "composition not found: " + text();
    case Kind::slotsNotFound: return "slots not found: " + ids();
    case Kind::destinationExists: return "destination already exists: " + text();
    case Kind::destinationUnwritable: return "destination unwritable: " + text();
    case Kind::internalInvariant: return "internal invariant: " + text();
    case Kind::clipsNotFound:
        return "clips not found: " + formatClipsNotFound(std::get<AAFSubsetExportError::ClipsNotFound>(payload));
    case Kind::clipNotSubsettable: {
        const auto& v = std::get<AAFSubsetExportError::ClipNotSubsettable>(payload);
        return fmt::format("clip not subsettable: slot {} path {}: {}", v.slotID, formatComponentPath(v.path), v.reason);
    }
    case Kind::compositionNotClipAddressable:
        return "composition not addressable by the parsed view (not the walked topmost mob): " + text();
    case Kind::embeddedMediaMissing: return "embedded media missing for external essences: " + joined(texts(), ", ");
    // Separated by semicolons, unlike the missing-media list above, which uses commas.
    case Kind::embeddedMediaUnexpected: return "unexpected embedded-media entries: " + joined(texts(), "; ");
    case Kind::embeddedMediaUnreadable: {
        const auto& v = std::get<AAFSubsetExportError::EmbeddedMediaUnreadable>(payload);
        return "embedded media unreadable for " + v.mobIDHex + " at " + v.path + ": " + v.reason;
    }
    case Kind::embeddedMediaFormatMismatch: {
        const auto& v = std::get<AAFSubsetExportError::EmbeddedMediaFormatMismatch>(payload);
        return "embedded media format mismatch for " + v.mobIDHex + ": " + v.field + " declared " + v.declared
            + ", supplied " + v.supplied;
    }
    case Kind::embeddedMediaLengthMismatch: {
        const auto& v = std::get<AAFSubsetExportError::EmbeddedMediaLengthMismatch>(payload);
        return fmt::format("embedded media length mismatch for {}: descriptor declares {} samples, supplied WAV has {} frames",
                           v.mobIDHex, v.declaredSamples, v.suppliedFrames);
    }
    case Kind::essenceNotEmbeddable: {
        const auto& v = std::get<AAFSubsetExportError::EssenceNotEmbeddable>(payload);
        return "essence not embeddable: " + v.mobIDHex + ": " + v.reason;
    }
    case Kind::sourceMalformed: return "source malformed \u2014 export refused, nothing written: " + text();
    case Kind::sourceLimitExceeded: return "source limit exceeded \u2014 export refused, nothing written: " + text();
    case Kind::slotOrderInvalid: {
        // The four lists are always printed, empty ones as "[]", as in "missing [4], extra [],
        // duplicated [2], not reorderable []".
        const auto& v = std::get<AAFSubsetExportError::SlotOrderInvalid>(payload);
        return "slot order invalid: missing " + formatUInt32List(v.missing) + ", extra " + formatUInt32List(v.extra)
            + ", duplicated " + formatUInt32List(v.duplicated) + ", not reorderable " + formatUInt32List(v.notReorderable);
    }
    case Kind::trackNumberingAmbiguous:
        return "track numbering ambiguous \u2014 reordered tracks " + ids()
            + " lack or share a PhysicalTrackNumber; export refused, nothing written";
    case Kind::trackOrderNotWritable: {
        const auto& v = std::get<AAFSubsetExportError::TrackOrderNotWritable>(payload);
        return "track order not writable \u2014 tracks " + formatUInt32List(v.slotIDs) + ": " + v.reason
            + "; export refused, nothing written";
    }
    case Kind::cancelled: return "export cancelled";
    }
    // Reached only for a value that has no case above, which leaves the description empty.
    return {};
}

} // namespace

// Declared in the header, which is why describe() can call it before this definition.
std::string formatUInt32List(const std::vector<std::uint32_t>& values) { return bracketed(values); }

std::string formatComponentPath(const ComponentPath& path) { return bracketed(path); }

// describe() gets the members, not the parameters, since `payload` has been moved from by then.
// This relies on the class declaring description_ after kind_ and payload_.
AAFSubsetExportError::AAFSubsetExportError(Kind kind, Payload payload)
    : kind_(kind), payload_(std::move(payload)), description_(describe(kind_, payload_))
{
}

} // namespace keelsonwrite
