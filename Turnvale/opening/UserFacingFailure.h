#pragma once

#include "Turnvale/platform/Uuid.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace turnvale {

// Every failure the user sees, in one shape: a plain sentence in `message`,
// anything that looks like a system error dump only in `diagnostic` (shown
// behind "Details"). Built once, never changed. Plain value; any thread.
struct UserFacingFailure {
    Uuid id = Uuid::random();
    std::string title;
    std::string message;
    std::optional<std::string> suggestion;
    std::optional<std::string> diagnostic;

    bool operator==(const UserFacingFailure&) const = default;

    // An export that failed: the error's user text and, as detail, its full
    // debug description (or nothing).
    static UserFacingFailure exportFailed(std::string_view errorText, const std::optional<std::string>& detail);
    // A file that did not open when nothing more specific can be said: the
    // message is chosen by keywords of the error text, which becomes the
    // diagnostic unchanged.
    static UserFacingFailure openFailed(const std::filesystem::path& url, std::string_view errorText);
};

// The user sentence for an export error text, and the whole text as the
// diagnostic when it had to be cut. Texts without raw-error markers pass
// unchanged.
std::pair<std::string, std::optional<std::string>> exportFailureSentence(std::string_view errorText);

// True when the text contains any raw-error marker ("errno", "underlying:", ...).
bool looksLikeRawErrorText(std::string_view text);

// The text's Unicode letters and marks only (categories L and M). UTF-8 in
// and out; invalid bytes are dropped.
std::string lettersOnly(std::string_view text);

} // namespace turnvale
