/*
 * Checks how an error raised while opening a container, taken together with the diagnostics
 * gathered beside it, becomes one failure kind. The error picks the kind, and a diagnostic can
 * refine it in two cases: an I/O error into a too-short file, and a corrupt container into an
 * unreadable directory. Errors that are not container errors end up as Other, which keeps their
 * text.
 */
#include "Keelson/parse/AAFOpenFailure.h"
#include "Keelson/storage/AAFPropertyError.h"
#include "Keelson/storage/CFBError.h"

#include <gtest/gtest.h>

#include "tests/Keelson/parse/DiagnosticRows.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace keelson {
namespace {

using K = AAFOpenFailureKind;

using keelson::test::diag;

TEST(ClassifyOpenFailure, MapsReaderErrorsAndDiagnosticsToKinds) {
    struct Row {
        const char* name;
        CFBError error;
        std::vector<AAFParsedDiagnostic> diagnostics;
        K expected;
    };
    // One error shared by the size rows, so their different results can come from the diagnostics
    // alone.
    const CFBError io = CFBError::ioError("file too short");
    // A size counts when its whole text is a signed 64-bit number: +7 gives 7, while 12a, empty
    // text and 99999999999999999999 (above 9223372036854775807) leave the I/O error with its
    // message. The same Corrupt error type gives DirectoryUnreadable with
    // container.directory_empty beside it and Other without.
    const std::vector<Row> rows{
        {"too short with size", io, {diag("file.too_short", {{"bytes", "100"}})}, K{K::FileTooShort{100}}},
        {"signed size accepted", io, {diag("file.too_short", {{"bytes", "+7"}})}, K{K::FileTooShort{7}}},
        {"non-numeric size", io, {diag("file.too_short", {{"bytes", "12a"}})}, K{K::IoError{"file too short"}}},
        {"empty size", io, {diag("file.too_short", {{"bytes", ""}})}, K{K::IoError{"file too short"}}},
        {"size overflows int64", io, {diag("file.too_short", {{"bytes", "99999999999999999999"}})},
         K{K::IoError{"file too short"}}},
        {"no bytes detail", io, {diag("file.too_short")}, K{K::IoError{"file too short"}}},
        // Only the first file.too_short counts, even when a later one is usable.
        {"first diagnostic decides", io,
         {diag("file.too_short", {{"bytes", "x"}}), diag("file.too_short", {{"bytes", "5"}})},
         K{K::IoError{"file too short"}}},
        {"mmap failure", CFBError::ioError("failed to mmap /x: No such file"), {},
         K{K::IoError{"failed to mmap /x: No such file"}}},
        {"bad magic", CFBError::invalidMagic({1, 2, 3}), {}, K{K::SignatureInvalid{{1, 2, 3}}}},
        {"sector size", CFBError::unsupportedSectorSize(1024), {}, K{K::SectorSizeUnsupported{1024}}},
        // 2^63 does not fit the signed payload; it saturates instead of wrapping negative.
        {"huge sector size", CFBError::unsupportedSectorSize(1ull << 63), {},
         K{K::SectorSizeUnsupported{INT64_MAX}}},
        {"mini sector size", CFBError::unsupportedMiniSectorSize(128), {}, K{K::MiniSectorSizeUnsupported{128}}},
        {"byte order", CFBError::unsupportedByteOrder(0xFEFF), {}, K{K::ByteOrderUnsupported{0xFEFF}}},
        {"corrupt, directory empty", CFBError::corrupt("directory chain produced no entries"),
         {diag("container.directory_empty")}, K{K::DirectoryUnreadable{}}},
        {"corrupt, other", CFBError::corrupt("bad FAT"), {}, K{K::Other{"Corrupt CFB: bad FAT"}}},
        {"not found", CFBError::notFound("/x"), {}, K{K::Other{"Path not found: /x"}}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(classifyOpenFailure(row.error, row.diagnostics), row.expected) << row.name;
    }
}

TEST(ClassifyOpenFailure, NonContainerErrorsAreOtherWithTheirText) {
    const AAFPropertyError propertyError = AAFPropertyError::invalidHex("zz");
    // The expected text is taken from the error object, so new wording for the property error does
    // not break this check.
    EXPECT_EQ(classifyOpenFailure(propertyError, {}), K{K::Other{propertyError.description()}});
    const std::runtime_error plain("boom");
    // For a plain standard exception the text is that of what().
    EXPECT_EQ(classifyOpenFailure(plain, {}), K{K::Other{"boom"}});
}

} // namespace
} // namespace keelson
