/*
 * Carries a reader failure as a typed payload together with its ready-made message. The static
 * functions wrap their arguments in the matching payload struct, and the constructor formats the
 * text from it. Handlers can branch on kind(), take the details from payload(), or just print
 * what().
 */
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace keelson {

// The error of the Compound File Binary reader. The open throws ioError,
// invalidMagic, unsupportedByteOrder, unsupportedSectorSize,
// unsupportedMiniSectorSize and corrupt; stream access throws cyclicChain,
// notFound and notAStream.
class CFBError final : public std::exception {
public:
    // The numbers matter: kind() casts the variant's index, so invalidMagic must stay 1 as
    // InvalidMagic is the second alternative. Add a new kind at the same position in both lists.
    enum class Kind {
        ioError,
        invalidMagic,
        unsupportedSectorSize,
        unsupportedMiniSectorSize,
        unsupportedByteOrder,
        cyclicChain,
        maxDepthExceeded,
        corrupt,
        notFound,
        notAStream,
        notAStorage,
    };

    // Separate structs, even where each holds a single string, so that the variant can tell the
    // failures apart and describe() can give each its own wording.
    struct IoError { std::string message; };
    struct InvalidMagic { std::vector<std::uint8_t> found; };
    struct UnsupportedSectorSize { std::uint64_t size; }; // 2^shift, 0 for a shift of 64 or more
    struct UnsupportedMiniSectorSize { std::uint64_t size; };
    struct UnsupportedByteOrder { std::uint16_t value; };
    struct CyclicChain { std::string name; std::uint32_t startSID; };
    struct MaxDepthExceeded { std::string message; };
    struct Corrupt { std::string message; };
    struct NotFound { std::string path; };
    struct NotAStream { std::string path; };
    struct NotAStorage { std::string path; };

    // Alternatives in the order of Kind.
    using Payload = std::variant<IoError, InvalidMagic, UnsupportedSectorSize,
                                 UnsupportedMiniSectorSize, UnsupportedByteOrder, CyclicChain,
                                 MaxDepthExceeded, Corrupt, NotFound, NotAStream, NotAStorage>;

    explicit CFBError(Payload payload);

    static CFBError ioError(std::string message) { return CFBError(IoError{std::move(message)}); }
    static CFBError invalidMagic(std::vector<std::uint8_t> found) { return CFBError(InvalidMagic{std::move(found)}); }
    static CFBError unsupportedSectorSize(std::uint64_t size) { return CFBError(UnsupportedSectorSize{size}); }
    static CFBError unsupportedMiniSectorSize(std::uint64_t size) { return CFBError(UnsupportedMiniSectorSize{size}); }
    static CFBError unsupportedByteOrder(std::uint16_t value) { return CFBError(UnsupportedByteOrder{value}); }
    static CFBError cyclicChain(std::string name, std::uint32_t startSID) { return CFBError(CyclicChain{std::move(name), startSID}); }
    static CFBError maxDepthExceeded(std::string message) { return CFBError(MaxDepthExceeded{std::move(message)}); }
    static CFBError corrupt(std::string message) { return CFBError(Corrupt{std::move(message)}); }
    static CFBError notFound(std::string path) { return CFBError(NotFound{std::move(path)}); }
    static CFBError notAStream(std::string path) { return CFBError(NotAStream{std::move(path)}); }
    static CFBError notAStorage(std::string path) { return CFBError(NotAStorage{std::move(path)}); }

    Kind kind() const { return static_cast<Kind>(payload_.index()); }
    const Payload& payload() const { return payload_; }
    const std::string& description() const { return description_; }
    // The pointer belongs to this object and is valid only while it lives. Returning stored text
    // keeps this noexcept function free of allocation.
    const char* what() const noexcept override { return description_.c_str(); }

private:
    // Must stay declared before description_: members are initialised in declaration order, and
    // the description is made from the payload.
    Payload payload_;
    std::string description_;
};

} // namespace keelson
