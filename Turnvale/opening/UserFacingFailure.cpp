/*
 * Turns raw error texts into the title, sentence and details shown for a failed export or a failed
 * open. An export text is cut at its first raw-error marker and tidied into a sentence, with the
 * uncut text kept as the diagnostic only when a cut was made. An open text is lower-cased and
 * matched against an ordered table whose first matching row supplies the message, and it becomes
 * the diagnostic either way. The table is built once, on first use, and is only read after that.
 */
#include "Turnvale/opening/UserFacingFailure.h"

#include <QChar>
#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace turnvale {

namespace {

// Where a system error number or a debug description starts in an error text.
constexpr std::array<std::string_view, 3> rawErrorMarkers{
    "openFailed(",
    "underlying:",
    "errno",
};

// The characters stripped from the end of a cut sentence.
constexpr std::array<std::string_view, 9> trailingJunk {
    " ", "(", "\"", "\u201C", ":", "\u2014", "-", "\u2013", ",",
};

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The size test must come first: with a suffix longer than the text the subtraction would wrap
    // around and substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Going through QString strips Unicode spaces such as the no-break space from both ends, not only
// ASCII ones.
std::string trimmedWhitespace(std::string_view text)
{
    const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    return trimmed.toStdString();
}

// Counts code points, not bytes, so a precomposed "é" counts once though it takes two bytes in
// UTF-8. The length test in exportFailureSentence relies on this.
std::size_t unicodeScalarCount(std::string_view utf8)
{
    return static_cast<std::size_t>(
        QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUcs4().size());
}

std::string lowercased(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

// One table row: a single keyword found anywhere in the text is enough to match. Keywords must be
// written in lower case, since openFailed lower-cases the text before it searches. The views point
// at string literals, so they stay valid for the whole run.
struct OpenFailureRow {
    std::vector<std::string_view> keywords;
    std::string_view message;
    std::optional<std::string_view> suggestion;
};

// Row order matters because openFailed stops at the first match. The row ending in
// "directorycreationfailed" has to stand before the shorter one that is its prefix, or it would
// never be reached.
const std::vector<OpenFailureRow>& openFailureRows()
{
    static const std::vector<OpenFailureRow> rows{
        // Preparing the audio fails only for want of its staging folder or
        // of an output: never for media on an offline drive (media not there
        // skips its clips), nor for the AAF itself, whatever system error
        // the detail carries. So these rows come first.
        {{"no audio output device"}, "Turnvale found no audio output to play this AAF through.",
            "Connect or choose an output device, then open the AAF again."},
        {{"could not prepare this aaf for playback: directorycreationfailed"},
            "Turnvale couldn\u2019t make the folder it prepares this AAF\u2019s audio in.",
            "Check that the temporary folder has free space and can be written to, then open the AAF again."},
        {{"could not prepare this aaf for playback"},
            "Turnvale couldn\u2019t prepare this AAF\u2019s audio for playback.",
            "The details below say what went wrong; open the AAF again once it is mended."},
        // Linux names a refused read "Permission denied" (EACCES) or "Operation not permitted" (EPERM).
        {{"operation not permitted", "eperm", "have permission", "permission denied", "eacces"},
            "Turnvale isn\u2019t allowed to read from this location.",
            "Open it with File \u25B8 Open AAF\u2026 instead, or move it into your home folder or onto an external "
            "drive."},
        {{"no such file", "doesn\u2019t exist", "doesn't exist", "does not exist"}, "This file can\u2019t be found.",
            "It may have been moved, renamed or deleted. Locate it and open it again."},
        {{"is a directory", "eisdir"}, "This is a folder, not a file.",
            "Choose the AAF file itself, not the folder that holds it."},
        {{"not a regular file"}, "This is a pipe, a device or a socket, not a file Turnvale can read.",
            "Choose the AAF file itself, as your editing system exported it."},
        {{"not an aaf", "signature", "not a compound", "cfb header", "magic"},
            "This file isn\u2019t an AAF that Turnvale can read.",
            "Check that it is an AAF exported from your editing system, not a project or media file."},
        {{"no playable", "no timeline"}, "Turnvale couldn\u2019t find a playable timeline in this file.", std::nullopt},
    };
    return rows;
}

} // namespace

bool looksLikeRawErrorText(std::string_view text)
{
    // The search is case-sensitive, unlike the keyword search in openFailed.
    return std::any_of(rawErrorMarkers.begin(), rawErrorMarkers.end(),
                       [text](std::string_view marker) { return text.find(marker) != std::string_view::npos; });
}

std::string lettersOnly(std::string_view text)
{
    // Bytes that are not valid UTF-8 can at most become U+FFFD here, which is a symbol and so
    // falls to the default case below.
    const QList<uint> scalars = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
    std::vector<char32_t> kept;
    for (const uint scalar : scalars) {
        const QChar::Category category = QChar::category(static_cast<char32_t>(scalar));
        switch (category) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        // Marks are kept so that decomposed text survives whole: "e" followed by a combining acute
        // stays two scalars, and counts as two.
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            kept.push_back(static_cast<char32_t>(scalar));
            break;
        default:
            break;
        }
    }
    return QString::fromUcs4(kept.data(), static_cast<qsizetype>(kept.size())).toStdString();
}

std::pair<std::string, std::optional<std::string>> exportFailureSentence(std::string_view errorText)
{
    if (!looksLikeRawErrorText(errorText))
        return {std::string(errorText), std::nullopt};

    // find answers npos, the largest size, for an absent marker, so min ignores it. At least one
    // marker is present here, so the cut falls at the earliest.
    std::size_t cut = errorText.size();
    for (const std::string_view marker : rawErrorMarkers)
        cut = std::min(cut, errorText.find(marker));
    std::string_view kept = errorText.substr(0, cut);

    // Each removal starts the list again, because endings nest in any order. "Could not write the
    // file (openFailed(5))" is cut to "Could not write the file (", then loses the bracket, then
    // the space.
    bool stripped = true;
    while (stripped && !kept.empty()) {
        stripped = false;
        for (const std::string_view junk : trailingJunk) {
            if (endsWith(kept, junk)) {
                kept.remove_suffix(junk.size());
                stripped = true;
                break;
            }
        }
    }
    std::string sentence = trimmedWhitespace(kept);
    std::string message;
    // Fewer than 12 letters left says too little to show: "Failed: errno 5" leaves "Failed", 6
    // letters, and gets the general sentence. "Could not write the file" has 20 and is kept, with
    // a full stop added.
    if (unicodeScalarCount(lettersOnly(sentence)) < 12)
        message = "The export couldn\u2019t be completed.";
    else
        message = endsWith(sentence, ".") ? sentence : sentence + ".";
    return {message, std::string(errorText)};
}

UserFacingFailure UserFacingFailure::exportFailed(std::string_view errorText, const std::optional<std::string>& detail)
{
    auto [message, diagnostic] = exportFailureSentence(errorText);
    UserFacingFailure failure;
    failure.title = "Export failed";
    // A detail that only repeats the error text or the message adds nothing, so the diagnostic is
    // then the uncut text, or none if nothing was cut. These comparisons need `message` before it
    // is moved from below.
    if (!detail || *detail == errorText || *detail == message) {
        failure.diagnostic = diagnostic;
    } else if (diagnostic) {
        // Both are worth showing here: the uncut error text first, then the debug description
        // after a blank line.
        failure.diagnostic = *diagnostic + "\n\n" + *detail;
    } else {
        failure.diagnostic = *detail;
    }
    failure.message = std::move(message);
    return failure;
}

UserFacingFailure UserFacingFailure::openFailed(const std::filesystem::path& url, std::string_view errorText)
{
    UserFacingFailure failure;
    failure.title = "Couldn\u2019t open \u201C" + url.filename().string() + "\u201D";
    failure.diagnostic = std::string(errorText);
    const std::string lower = lowercased(errorText);
    // The first row with any keyword in the text decides, and later rows are not looked at.
    for (const OpenFailureRow& row : openFailureRows()) {
        const bool matches = std::any_of(row.keywords.begin(), row.keywords.end(), [&lower](std::string_view keyword) {
            return lower.find(keyword) != std::string::npos;
        });
        if (matches) {
            failure.message = std::string(row.message);
            if (row.suggestion)
                failure.suggestion = std::string(*row.suggestion);
            return failure;
        }
    }
    // No row matched, so the message stays general and the suggestion points to the details, which
    // hold the whole error text.
    failure.message = "Turnvale couldn\u2019t open this file.";
    failure.suggestion =
        "Try opening it with File \u25B8 Open AAF\u2026. If that also fails, the details below describe what went wrong.";
    return failure;
}

} // namespace turnvale
