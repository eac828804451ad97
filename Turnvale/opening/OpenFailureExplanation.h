#pragma once

#include "Keelson/parse/AAFInspectionOutcome.h"
#include "Keelson/storage/AAFParsedDiagnostic.h"
#include "Turnvale/opening/UserFacingFailure.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace turnvale {

// Explains, in plain words, why a chosen file will not open: the library's
// inspection outcome is reduced to one Shape, the Shape becomes the texts.
// Pure functions; any thread.
namespace OpenFailureExplanation {

struct Shape {
    enum class Kind { truncated, notAnAAF, unsupportedContainer, corrupted, noSequence, empty, unknownLimitation, appOwn };
    Kind kind = Kind::unknownLimitation;
    std::int64_t bytesPresent = 0;        // truncated
    std::optional<std::string> looksLike; // notAnAAF
    std::string what;                     // unsupportedContainer
    std::string value;                    // unsupportedContainer
    std::string how;                      // corrupted
    std::int64_t sourceCount = 0;         // noSequence

    static Shape truncated(std::int64_t bytes) { Shape s; s.kind = Kind::truncated; s.bytesPresent = bytes; return s; }
    static Shape notAnAAF(std::optional<std::string> phrase) { Shape s; s.kind = Kind::notAnAAF; s.looksLike = std::move(phrase); return s; }
    static Shape unsupportedContainer(std::string what, std::string value) { Shape s; s.kind = Kind::unsupportedContainer; s.what = std::move(what); s.value = std::move(value); return s; }
    static Shape corrupted(std::string how) { Shape s; s.kind = Kind::corrupted; s.how = std::move(how); return s; }
    static Shape noSequence(std::int64_t count) { Shape s; s.kind = Kind::noSequence; s.sourceCount = count; return s; }
    static Shape empty() { Shape s; s.kind = Kind::empty; return s; }
    static Shape unknownLimitation() { Shape s; s.kind = Kind::unknownLimitation; return s; }
    static Shape appOwn() { Shape s; s.kind = Kind::appOwn; return s; }

    bool operator==(const Shape&) const = default;
};

// The four codes that mean the file was cut short.
const std::set<std::string>& truncationCodes();

// `byteCount` is what the loader's warm-up read found; `errorText` the
// loader's three-line failure message.
UserFacingFailure makeFailure(const keelson::AAFInspectionOutcome& outcome, const std::filesystem::path& url,
                              std::int64_t byteCount, std::string_view errorText);
Shape shape(const keelson::AAFInspectionOutcome& outcome, std::int64_t byteCount);
std::optional<std::string> looksLike(const std::vector<std::uint8_t>& leadingBytes);
std::optional<std::string> containerCodeText(const std::set<std::string>& codes);
bool startsWithText(const std::vector<std::uint8_t>& bytes, std::string_view text);
std::string byteCountText(std::int64_t bytes);
std::optional<std::string> writerName(const keelson::AAFInspectionOutcome& outcome);
std::string writerPhrase(const std::optional<std::string>& name);
std::string diagnosticText(std::string_view errorText, const std::vector<keelson::AAFParsedDiagnostic>& diagnostics);
// The outcome's own diagnostics (none for internalFailure).
std::vector<keelson::AAFParsedDiagnostic> outcomeDiagnostics(const keelson::AAFInspectionOutcome& outcome);

} // namespace OpenFailureExplanation

} // namespace turnvale
