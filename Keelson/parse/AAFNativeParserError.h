#pragma once

#include <exception>
#include <string>
#include <variant>

namespace keelson {

// Why `AAFNativeParser::parse` (or a read by document token) failed.
// description() is the user-facing text; texts mentioning the "JSON bridge"
// keep the historical wording that callers and logs already match on.
class AAFNativeParserError final : public std::exception {
public:
    enum class Kind { openFailed, walkerHardFailure, jsonBridgeFailed };

    struct OpenFailed {
        std::string underlying;
        bool operator==(const OpenFailed&) const = default;
    };
    struct WalkerHardFailure {
        std::string reason;
        bool operator==(const WalkerHardFailure&) const = default;
    };
    struct JsonBridgeFailed {
        std::string underlying;
        std::string payloadPreview;
        bool operator==(const JsonBridgeFailed&) const = default;
    };

    // Alternatives in the order of Kind.
    using Payload = std::variant<OpenFailed, WalkerHardFailure, JsonBridgeFailed>;

    explicit AAFNativeParserError(Payload payload);

    static AAFNativeParserError openFailed(std::string underlying) {
        return AAFNativeParserError(OpenFailed{std::move(underlying)});
    }
    static AAFNativeParserError walkerHardFailure(std::string reason) {
        return AAFNativeParserError(WalkerHardFailure{std::move(reason)});
    }
    static AAFNativeParserError jsonBridgeFailed(std::string underlying, std::string payloadPreview) {
        return AAFNativeParserError(JsonBridgeFailed{std::move(underlying), std::move(payloadPreview)});
    }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const { return payload_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const AAFNativeParserError& other) const { return payload_ == other.payload_; }

private:
    Payload payload_;
    std::string description_;
};

} // namespace keelson
