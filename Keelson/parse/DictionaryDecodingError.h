#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace keelson {

// One step of a coding path: a map key, or the position of a list element.
struct CodingKey {
    std::string stringValue;
    std::optional<std::int64_t> intValue;

    bool operator==(const CodingKey&) const = default;
};

using CodingPath = std::vector<CodingKey>;

// The path as one text for reports: "tracks[0].clips[2].clip_index".
std::string codingPathText(const CodingPath& path);

// Why decoding the document dictionary failed. The first error ends the whole
// decode; description() is the message alone, the path travels beside it.
class DictionaryDecodingError final : public std::exception {
public:
    enum class Kind { typeMismatch, keyNotFound, valueNotFound };

    struct TypeMismatch { std::string targetType; };
    struct KeyNotFound { std::string key; };
    struct ValueNotFound { std::string targetType; };

    // Alternatives in the order of Kind.
    using Payload = std::variant<TypeMismatch, KeyNotFound, ValueNotFound>;

    DictionaryDecodingError(Payload payload, CodingPath codingPath, std::string message);

    // "DictionaryDecoder: cannot decode <target> from <found>"
    static DictionaryDecodingError typeMismatch(std::string targetType, const std::string& foundType,
                                                CodingPath codingPath);
    // "no value for key <key>", or a caller's own message
    static DictionaryDecodingError keyNotFound(std::string key, CodingPath codingPath,
                                               std::optional<std::string> message = std::nullopt);
    static DictionaryDecodingError valueNotFound(std::string targetType, CodingPath codingPath,
                                                 std::string message);

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const { return payload_; }
    const CodingPath& codingPath() const { return codingPath_; }
    const std::string& description() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Payload payload_;
    CodingPath codingPath_;
    std::string message_;
};

} // namespace keelson
