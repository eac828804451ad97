/*
 * Holds one error as a variant payload, with a message made from it at construction. The named
 * factories wrap their arguments in the matching struct; a catcher can branch on kind(), take the
 * details from payload(), or show description(), which is the same text as what().
 */
#pragma once

#include <exception>
#include <string>
#include <variant>

namespace turnvale {

// The error that reading essence raises (staging readers, MXF reader, cached
// reader). description() is the message shown and logged.
class AudioPlaybackError final : public std::exception {
public:
    // kind() casts the variant's index to this type, so the values must run from 0 without gaps:
    // externalWAVUnreadable is 2, as its struct is the third alternative.
    enum class Kind {
        bridgeFailed,
        unsupportedPCMFormat,
        externalWAVUnreadable,
        invalidRequestedDuration,
        bufferCreationFailed,
    };

    struct BridgeFailed { std::string text; };
    struct UnsupportedPCMFormat { std::string text; };
    struct ExternalWAVUnreadable { std::string path; std::string reason; };
    struct InvalidRequestedDuration {};
    struct BufferCreationFailed {};

    // Alternatives in the order of Kind.
    using Payload = std::variant<BridgeFailed, UnsupportedPCMFormat, ExternalWAVUnreadable,
                                 InvalidRequestedDuration, BufferCreationFailed>;

    explicit AudioPlaybackError(Payload payload);

    static AudioPlaybackError bridgeFailed(std::string text) { return AudioPlaybackError(BridgeFailed{std::move(text)}); }
    static AudioPlaybackError unsupportedPCMFormat(std::string text) { return AudioPlaybackError(UnsupportedPCMFormat{std::move(text)}); }
    static AudioPlaybackError externalWAVUnreadable(std::string path, std::string reason)
    {
        return AudioPlaybackError(ExternalWAVUnreadable{std::move(path), std::move(reason)});
    }
    static AudioPlaybackError invalidRequestedDuration() { return AudioPlaybackError(InvalidRequestedDuration{}); }
    static AudioPlaybackError bufferCreationFailed() { return AudioPlaybackError(BufferCreationFailed{}); }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const { return payload_; }
    const std::string& description() const { return description_; }
    // The pointer leads into description_, so it must not outlive this error object.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // Must stay declared before description_: members are initialised in this order, and the
    // message is made from the payload.
    Payload payload_;
    std::string description_;
};

} // namespace turnvale
