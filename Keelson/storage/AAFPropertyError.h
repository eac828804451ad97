/*
 * Defines one exception type for six kinds of property failure. A static factory wraps its
 * arguments in the matching payload struct, and the constructor derives the description from it.
 * Callers can then branch on kind(), read the exact values through payload(), or just print the
 * text.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>

namespace keelson {

// The error of every decoder of the property layer; DiagnosticsSink turns it
// into "property." diagnostics. unknownFormat exists for classification only.
class AAFPropertyError final : public std::exception {
public:
    // The order is tied to Payload: kind() casts the variant's index, so moving an entry in one
    // list alone would make errors report the wrong kind.
    enum class Kind {
        truncatedStream,
        badPropertyHeader,
        badLength,
        invalidHex,
        unknownFormat,
        unsupportedStreamPath,
    };

    struct TruncatedStream { std::int64_t needed; std::int64_t available; };
    struct BadPropertyHeader { std::uint8_t byteOrder; };
    // Here kind is free text that opens the message, unrelated to the Kind enum.
    struct BadLength { std::int64_t expected; std::int64_t got; std::string kind; };
    struct InvalidHex { std::string text; };
    struct UnknownFormat { std::uint16_t code; };
    struct UnsupportedStreamPath { std::string path; };

    // Alternatives in the order of Kind.
    using Payload = std::variant<TruncatedStream, BadPropertyHeader, BadLength, InvalidHex,
                                 UnknownFormat, UnsupportedStreamPath>;

    explicit AAFPropertyError(Payload payload);

    static AAFPropertyError truncatedStream(std::int64_t needed, std::int64_t available) { return AAFPropertyError(TruncatedStream{needed, available}); }
    static AAFPropertyError badPropertyHeader(std::uint8_t byteOrder) { return AAFPropertyError(BadPropertyHeader{byteOrder}); }
    static AAFPropertyError badLength(std::int64_t expected, std::int64_t got, std::string kind) { return AAFPropertyError(BadLength{expected, got, std::move(kind)}); }
    static AAFPropertyError invalidHex(std::string text) { return AAFPropertyError(InvalidHex{std::move(text)}); }
    static AAFPropertyError unknownFormat(std::uint16_t code) { return AAFPropertyError(UnknownFormat{code}); }
    static AAFPropertyError unsupportedStreamPath(std::string path) { return AAFPropertyError(UnsupportedStreamPath{std::move(path)}); }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const { return payload_; }
    const std::string& description() const { return description_; }
    // The pointer refers to this object's own string and is valid only while the error lives
    // unchanged.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // Must stay declared before description_: members are initialized in declaration order, and
    // the description is computed from this one.
    Payload payload_;
    std::string description_;
};

} // namespace keelson
