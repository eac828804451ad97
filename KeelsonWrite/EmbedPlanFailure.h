#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace keelsonwrite {

// The embedding plan's refusal of the supplied media or of an essence it cannot
// embed. Fields not used by a case are empty.
class EmbedPlanFailure : public std::exception {
public:
    enum class Kind { missingMedia, unexpectedMedia, unreadableMedia, formatMismatch, lengthMismatch, notEmbeddable };
    // Every way the writer refuses to embed the media of one source. The
    // export's routing asks the very checks the plan makes, so whatever is
    // listed here sends the source beside the AAF instead of ending the export.
    enum class Refusal {
        none, // missingMedia and unexpectedMedia: the request, not a source
        aifcDescriptor,
        mediaUnreadable,
        mediaCutShort, // a WAVE file that ends inside a chunk its header declares
        descriptorUnreadable,
        lengthUndeclared,
        lengthMismatch,
        sampleRateMismatch,
        channelsMismatch,
        bitsMismatch,
        sampleFormatMismatch,
        blockAlignMismatch,
        bytesPerSecondTooLarge,
        dataOffsetUnsupported,
        extensionProperty,
    };
    static constexpr int refusalCount = static_cast<int>(Refusal::extensionProperty) + 1;

    static EmbedPlanFailure missingMedia(std::vector<std::string> mobIDHexes);
    static EmbedPlanFailure unexpectedMedia(std::vector<std::string> texts);
    // `refusal` is mediaUnreadable or mediaCutShort.
    static EmbedPlanFailure unreadableMedia(
        std::string mobIDHex, std::string path, std::string reason, Refusal refusal = Refusal::mediaUnreadable);
    static EmbedPlanFailure formatMismatch(std::string mobIDHex, std::string field, std::string declared,
                                           std::string supplied);
    // The descriptor does not record `field` ("sample format", "block align"):
    // `readAs` is what readers take it as, which the media does not match. Its
    // plain reason says what the record leaves out, not a value it never gave.
    static EmbedPlanFailure formatUnrecorded(
        std::string mobIDHex, std::string field, std::string readAs, std::string supplied);
    static EmbedPlanFailure lengthMismatch(
        std::string mobIDHex, std::int64_t declaredSamples, std::int64_t suppliedFrames);
    // `subject` names what the plain reason speaks of (an extension
    // property's name).
    static EmbedPlanFailure notEmbeddable(
        std::string mobIDHex, std::string reason, Refusal refusal, std::string subject = {});

    Kind kind() const noexcept { return kind_; }
    Refusal refusal() const noexcept { return refusal_; }
    // Why, in words a user can act on: no identifiers, no property numbers.
    std::string plainReason() const;
    // missingMedia and unexpectedMedia.
    const std::vector<std::string>& texts() const noexcept { return texts_; }
    const std::string& mobIDHex() const noexcept { return mobIDHex_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& reason() const noexcept { return reason_; }
    const std::string& field() const noexcept { return field_; }
    const std::string& declared() const noexcept { return declared_; }
    const std::string& supplied() const noexcept { return supplied_; }
    // formatMismatch: declared() is what readers take a value the record leaves out as.
    bool declaredUnrecorded() const noexcept { return unrecorded_; }
    std::int64_t declaredSamples() const noexcept { return declaredSamples_; }
    std::int64_t suppliedFrames() const noexcept { return suppliedFrames_; }

    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    EmbedPlanFailure(Kind kind, Refusal refusal) : kind_(kind), refusal_(refusal) {}

    Kind kind_;
    Refusal refusal_;
    std::string subject_;
    std::vector<std::string> texts_;
    std::string mobIDHex_, path_, reason_, field_, declared_, supplied_;
    std::int64_t declaredSamples_ = 0;
    std::int64_t suppliedFrames_ = 0;
    bool unrecorded_ = false;
    std::string description_;
};

} // namespace keelsonwrite
