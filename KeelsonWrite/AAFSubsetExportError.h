/*
 * Holds one export failure as three parts: a kind, a payload whose shape goes with that kind, and
 * the text made from both. The constructor is private, so a caller starts from a static factory,
 * and each factory pairs its kind with the payload shape that describe() reads for it. The text is
 * made once, during construction, and the accessors just hand out the stored members. Code that
 * handles the error can switch on kind() and then read the matching alternative from payload().
 */
#pragma once

#include "KeelsonWrite/AAFSubsetExportRequest.h"

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace keelsonwrite {

// The only error the subset export entry points throw. description() is the
// user-facing text; what() returns the same.
class AAFSubsetExportError : public std::exception {
public:
    // A new kind needs a factory that gives it a payload and a case in describe(); without the
    // case its description would be empty.
    enum class Kind {
        sourceUnreadable,
        compositionNotFound,
        slotsNotFound,
        destinationExists,
        destinationUnwritable,
        internalInvariant,
        clipsNotFound,
        clipNotSubsettable,
        compositionNotClipAddressable,
        embeddedMediaMissing,
        embeddedMediaUnexpected,
        embeddedMediaUnreadable,
        embeddedMediaFormatMismatch,
        embeddedMediaLengthMismatch,
        essenceNotEmbeddable,
        sourceMalformed,
        sourceLimitExceeded,
        slotOrderInvalid,
        trackNumberingAmbiguous,
        trackOrderNotWritable,
        cancelled,
    };

    // Payloads of the cases that carry more than one kind of value.
    struct ClipNotSubsettable {
        // Slot and path together name the clip, printed as "slot 3 path [0, 2]".
        std::uint32_t slotID = 0;
        ComponentPath path;
        std::string reason;
        bool operator==(const ClipNotSubsettable&) const = default;
    };
    struct EmbeddedMediaUnreadable {
        // The factory fills these by position and all three are strings, so reordering them would
        // still compile and would put the wrong text in the message.
        std::string mobIDHex, path, reason;
        bool operator==(const EmbeddedMediaUnreadable&) const = default;
    };
    struct EmbeddedMediaFormatMismatch {
        // Also filled by position: `declared` and `supplied` are the two values of `field` that
        // disagree, already turned into text.
        std::string mobIDHex, field, declared, supplied;
        bool operator==(const EmbeddedMediaFormatMismatch&) const = default;
    };
    struct EmbeddedMediaLengthMismatch {
        std::string mobIDHex;
        // The two counts are printed side by side under different names, samples for the declared
        // one and frames for the supplied one.
        std::int64_t declaredSamples = 0;
        std::int64_t suppliedFrames = 0;
        bool operator==(const EmbeddedMediaLengthMismatch&) const = default;
    };
    struct EssenceNotEmbeddable {
        std::string mobIDHex, reason;
        bool operator==(const EssenceNotEmbeddable&) const = default;
    };
    struct SlotOrderInvalid {
        // Any of the lists may be empty, so one error can report several faults in an order at
        // once.
        std::vector<std::uint32_t> missing, extra, duplicated, notReorderable;
        bool operator==(const SlotOrderInvalid&) const = default;
    };
    struct TrackOrderNotWritable {
        // The tracks that `reason` applies to; the message lists them before it.
        std::vector<std::uint32_t> slotIDs;
        std::string reason;
        bool operator==(const TrackOrderNotWritable&) const = default;
    };
    using ClipsNotFound = std::map<std::uint32_t, std::vector<ComponentPath>>;

    // One alternative per payload shape; the kind tells the cases sharing a shape apart.
    using Payload = std::variant<std::monostate, std::string, std::vector<std::uint32_t>,
                                 std::vector<std::string>, ClipsNotFound, ClipNotSubsettable,
                                 EmbeddedMediaUnreadable, EmbeddedMediaFormatMismatch,
                                 EmbeddedMediaLengthMismatch, EssenceNotEmbeddable,
                                 SlotOrderInvalid, TrackOrderNotWritable>;

    // The braces call the private constructor, and the variant picks its alternative from the
    // argument's type, here the string. The factories take strings and lists by value and move
    // them on, so a caller can pass a temporary without a copy.
    static AAFSubsetExportError sourceUnreadable(std::string text) { return {Kind::sourceUnreadable, std::move(text)}; }
    static AAFSubsetExportError compositionNotFound(std::string mobID) { return {Kind::compositionNotFound, std::move(mobID)}; }
    // Uses the same payload shape as trackNumberingAmbiguous(), so the two differ only in kind.
    static AAFSubsetExportError slotsNotFound(std::vector<std::uint32_t> slotIDs) { return {Kind::slotsNotFound, std::move(slotIDs)}; }
    static AAFSubsetExportError destinationExists(std::string path) { return {Kind::destinationExists, std::move(path)}; }
    static AAFSubsetExportError destinationUnwritable(std::string text) { return {Kind::destinationUnwritable, std::move(text)}; }
    static AAFSubsetExportError internalInvariant(std::string text) { return {Kind::internalInvariant, std::move(text)}; }
    // The map keeps the missing paths grouped by slot, so one error can cover clips of several
    // slots.
    static AAFSubsetExportError clipsNotFound(ClipsNotFound clips) { return {Kind::clipsNotFound, std::move(clips)}; }
    static AAFSubsetExportError clipNotSubsettable(std::uint32_t slotID, ComponentPath path, std::string reason)
    {
        return {Kind::clipNotSubsettable, ClipNotSubsettable{slotID, std::move(path), std::move(reason)}};
    }
    static AAFSubsetExportError compositionNotClipAddressable(std::string mobID) { return {Kind::compositionNotClipAddressable, std::move(mobID)}; }
    // Each entry goes into the message as it stands, so the caller must pass finished text.
    static AAFSubsetExportError embeddedMediaMissing(std::vector<std::string> texts) { return {Kind::embeddedMediaMissing, std::move(texts)}; }
    static AAFSubsetExportError embeddedMediaUnexpected(std::vector<std::string> texts) { return {Kind::embeddedMediaUnexpected, std::move(texts)}; }
    static AAFSubsetExportError embeddedMediaUnreadable(std::string mobIDHex, std::string path, std::string reason)
    {
        return {Kind::embeddedMediaUnreadable, EmbeddedMediaUnreadable{std::move(mobIDHex), std::move(path), std::move(reason)}};
    }
    static AAFSubsetExportError embeddedMediaFormatMismatch(std::string mobIDHex, std::string field, std::string declared,
                                                            std::string supplied)
    {
        return {Kind::embeddedMediaFormatMismatch,
                EmbeddedMediaFormatMismatch{std::move(mobIDHex), std::move(field), std::move(declared), std::move(supplied)}};
    }
    // Both counts have the same type, so a swapped pair compiles: the descriptor's count comes
    // first, the WAV's second.
    static AAFSubsetExportError embeddedMediaLengthMismatch(std::string mobIDHex, std::int64_t declaredSamples,
                                                            std::int64_t suppliedFrames)
    {
        return {Kind::embeddedMediaLengthMismatch, EmbeddedMediaLengthMismatch{std::move(mobIDHex), declaredSamples, suppliedFrames}};
    }
    static AAFSubsetExportError essenceNotEmbeddable(std::string mobIDHex, std::string reason)
    {
        return {Kind::essenceNotEmbeddable, EssenceNotEmbeddable{std::move(mobIDHex), std::move(reason)}};
    }
    static AAFSubsetExportError sourceMalformed(std::string text) { return {Kind::sourceMalformed, std::move(text)}; }
    static AAFSubsetExportError sourceLimitExceeded(std::string text) { return {Kind::sourceLimitExceeded, std::move(text)}; }
    // Four lists of one type, told apart only by position: missing, extra, duplicated, not
    // reorderable.
    static AAFSubsetExportError slotOrderInvalid(std::vector<std::uint32_t> missing, std::vector<std::uint32_t> extra,
                                                 std::vector<std::uint32_t> duplicated,
                                                 std::vector<std::uint32_t> notReorderable)
    {
        return {Kind::slotOrderInvalid,
                SlotOrderInvalid{std::move(missing), std::move(extra), std::move(duplicated), std::move(notReorderable)}};
    }
    static AAFSubsetExportError trackNumberingAmbiguous(std::vector<std::uint32_t> slotIDs) { return {Kind::trackNumberingAmbiguous, std::move(slotIDs)}; }
    static AAFSubsetExportError trackOrderNotWritable(std::vector<std::uint32_t> slotIDs, std::string reason)
    {
        return {Kind::trackOrderNotWritable, TrackOrderNotWritable{std::move(slotIDs), std::move(reason)}};
    }
    // Carries no data, so the payload is std::monostate; std::get of any other alternative would
    // throw.
    static AAFSubsetExportError cancelled() { return {Kind::cancelled, std::monostate{}}; }

    Kind kind() const noexcept { return kind_; }
    // Check kind() before choosing an alternative: several kinds hold a plain string, so the shape
    // alone does not tell which failure this is.
    const Payload& payload() const noexcept { return payload_; }
    const std::string& description() const noexcept { return description_; }
    // The pointer leads into description_, so it is good only while this error object lives and is
    // not assigned to; copy the text to keep it longer.
    const char* what() const noexcept override { return description_.c_str(); }

    // The text is left out because it follows from the other two. The kind has to be compared as
    // well: sourceUnreadable("x") and destinationExists("x") have equal payloads.
    bool operator==(const AAFSubsetExportError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    // Private because it cannot tell at compile time whether the payload fits the kind; a wrong
    // pair makes describe() throw std::bad_variant_access in place of the intended error.
    AAFSubsetExportError(Kind kind, Payload payload);

    // Keep this order: members are initialised as declared, and description_ is computed from the
    // two above it.
    Kind kind_;
    Payload payload_;
    std::string description_;
};

// "[3, 4]"; "[]" when empty.
std::string formatUInt32List(const std::vector<std::uint32_t>& values);
// "[0, 2]".
std::string formatComponentPath(const ComponentPath& path);

} // namespace keelsonwrite
