#pragma once

#include "Keelson/storage/AAFParsedDiagnostic.h"

#include <cstdint>
#include <exception>
#include <string>
#include <variant>
#include <vector>

namespace keelson {

// Why a container would not open, with the fact that names it.
struct AAFOpenFailureKind {
    enum class Case {
        fileTooShort,
        signatureInvalid,
        byteOrderUnsupported,
        sectorSizeUnsupported,
        miniSectorSizeUnsupported,
        ioError,
        other,
        directoryUnreadable,
    };

    struct FileTooShort {
        std::int64_t bytes = 0; // the file's size
        bool operator==(const FileTooShort&) const = default;
    };
    struct SignatureInvalid {
        std::vector<std::uint8_t> leadingBytes;
        bool operator==(const SignatureInvalid&) const = default;
    };
    struct ByteOrderUnsupported {
        std::uint16_t value = 0;
        bool operator==(const ByteOrderUnsupported&) const = default;
    };
    struct SectorSizeUnsupported {
        std::int64_t size = 0;
        bool operator==(const SectorSizeUnsupported&) const = default;
    };
    struct MiniSectorSizeUnsupported {
        std::int64_t size = 0;
        bool operator==(const MiniSectorSizeUnsupported&) const = default;
    };
    struct IoError {
        std::string message;
        bool operator==(const IoError&) const = default;
    };
    struct Other {
        std::string message;
        bool operator==(const Other&) const = default;
    };
    struct DirectoryUnreadable {
        bool operator==(const DirectoryUnreadable&) const = default;
    };

    // Alternatives in the order of Case.
    using Value = std::variant<FileTooShort, SignatureInvalid, ByteOrderUnsupported, SectorSizeUnsupported,
                               MiniSectorSizeUnsupported, IoError, Other, DirectoryUnreadable>;

    Value value;

    Case kind() const { return static_cast<Case>(value.index()); }
    bool operator==(const AAFOpenFailureKind&) const = default;
};

// A container that would not open: what stopped it, the error's own text and
// the diagnostics recorded up to that moment.
struct AAFOpenFailure {
    AAFOpenFailureKind kind;
    std::string message;
    std::vector<AAFParsedDiagnostic> diagnostics;

    bool operator==(const AAFOpenFailure&) const = default;
};

// The description text of an error thrown by the open: the reader's own
// description for the library's errors, what() for anything else.
std::string openErrorDescription(const std::exception& error);

// Classifies an error thrown while opening a document, using the diagnostics
// the reader recorded before it gave up (the file size of "file.too_short",
// "container.directory_empty"). Never fails.
AAFOpenFailureKind classifyOpenFailure(const std::exception& error,
                                       const std::vector<AAFParsedDiagnostic>& diagnostics);

} // namespace keelson
