/*
 * Turns an exception caught while opening a container into either a readable text or a typed
 * failure kind. The error's dynamic type decides first, and for a CFBError its kind() then selects
 * which payload alternative is read. The recorded diagnostics refine two of those kinds, I/O
 * errors and corruption, into a more exact reason. What has no kind of its own ends as Other with
 * its description text.
 */
#include "Keelson/parse/AAFOpenFailure.h"

#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/CFBError.h"

#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

namespace keelson {

namespace {

// An optional sign, then only ASCII digits (at least one), within int64.
std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
    // std::from_chars accepts a leading minus but not a plus, so the plus is removed by hand:
    // "+12" is parsed as "12". The sign check that follows is needed because the remaining "-5" of
    // "+-5" would otherwise parse as a valid number.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt; // "+-5"
    }
    if (text.empty() || text == "-") return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Success alone is not enough, since from_chars stops at the first character it cannot use:
    // "12 KB" yields 12 with end on the space, and is rejected here. A value beyond int64 is
    // rejected through error.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Sector sizes are 2^shift in the reader; a shift of 63 does not fit.
std::int64_t saturatedSize(std::uint64_t size) {
    // Clamping comes before the cast because 2^63 is one more than the int64 maximum and would
    // turn negative; it becomes 9223372036854775807 instead.
    constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(size > maximum ? maximum : size);
}

} // namespace

std::string openErrorDescription(const std::exception& error) {
    if (const auto* cfb = dynamic_cast<const CFBError*>(&error)) return cfb->description();
    if (const auto* property = dynamic_cast<const AAFPropertyError*>(&error)) return property->description();
    return error.what();
}

AAFOpenFailureKind classifyOpenFailure(const std::exception& error,
                                       const std::vector<AAFParsedDiagnostic>& diagnostics) {
    using K = AAFOpenFailureKind;
    const auto* cfb = dynamic_cast<const CFBError*>(&error);
    // The pointer form of dynamic_cast gives null rather than throwing, so errors of other types
    // leave here, and the switch below can rely on cfb.
    if (cfb == nullptr) return K{K::Other{openErrorDescription(error)}};

    switch (cfb->kind()) {
    case CFBError::Kind::ioError: {
        // std::get throws std::bad_variant_access when the payload holds another alternative, so
        // each case must name the one that belongs to its kind.
        const auto& text = std::get<CFBError::IoError>(cfb->payload()).message;
        for (const auto& diagnostic : diagnostics) {
            if (diagnostic.code != "file.too_short") continue;
            // Only the first such diagnostic decides.
            if (const auto bytes = diagnostic.detail.find("bytes"); bytes != diagnostic.detail.end()) {
                // A missing or unparsable "bytes" entry is not an error: the loop ends and the
                // failure is reported as IoError with the original text.
                if (const auto size = parseDecimalInt64(bytes->second)) return K{K::FileTooShort{*size}};
            }
            break;
        }
        return K{K::IoError{text}};
    }
    case CFBError::Kind::invalidMagic:
        return K{K::SignatureInvalid{std::get<CFBError::InvalidMagic>(cfb->payload()).found}};
    case CFBError::Kind::unsupportedSectorSize:
        return K{K::SectorSizeUnsupported{saturatedSize(std::get<CFBError::UnsupportedSectorSize>(cfb->payload()).size)}};
    case CFBError::Kind::unsupportedMiniSectorSize:
        return K{K::MiniSectorSizeUnsupported{
            saturatedSize(std::get<CFBError::UnsupportedMiniSectorSize>(cfb->payload()).size)}};
    case CFBError::Kind::unsupportedByteOrder:
        return K{K::ByteOrderUnsupported{std::get<CFBError::UnsupportedByteOrder>(cfb->payload()).value}};
    case CFBError::Kind::corrupt:
        // Unlike the search for "file.too_short", a match anywhere in the list is enough, because
        // no detail of the diagnostic is read.
        for (const auto& diagnostic : diagnostics) {
            if (diagnostic.code == "container.directory_empty") return K{K::DirectoryUnreadable{}};
        }
        return K{K::Other{cfb->description()}};
    default:
        return K{K::Other{cfb->description()}};
    }
}

} // namespace keelson
