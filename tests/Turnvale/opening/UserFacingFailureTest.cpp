/*
 * Pins how raw error text turns into the words a user reads, and what raw text is kept beside them
 * as a diagnostic. Export errors are cut down to a readable sentence, and a separate detail is
 * merged into the diagnostic only when it says something new. Open errors are matched against
 * known phrases, so those rows also fix which phrase wins when a text holds several. The last
 * cases cover the equality of failures and the letter filter lettersOnly.
 */
#include "Turnvale/opening/FailureSheet.h"
#include "Turnvale/opening/UserFacingFailure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace turnvale {
namespace {

TEST(ExportFailureSentence, CutsRawTextAndKeepsItAsDiagnostic)
{
    struct Row {
        std::string text;
        std::string message;
        // True in just the rows where the text was changed; a text shown whole has nothing left to
        // keep.
        bool hasDiagnostic;
    };
    // The limit counts letters, not characters: "abcdef ghijkl" has 6 + 6 = 12 and stays, "abcdef
    // ghijk" has 6 + 5 = 11 and gives way to the general sentence. "/x/a.wav" has only 5.
    const std::vector<Row> rows{
        // No marker: unchanged, even without a final period.
        {"The disk is full", "The disk is full", false},
        // Cut before the marker; space and parenthesis stripped; the period kept once.
        {"The destination folder is read-only. (errno 30)", "The destination folder is read-only.", true},
        {"/x/a.wav: errno=28", "The export couldn\u2019t be completed.", true},
        {"openFailed(underlying: \"x\")", "The export couldn\u2019t be completed.", true},
        // Exactly 12 letters survive; 11 do not.
        {"abcdef ghijkl: errno 5", "abcdef ghijkl.", true},
        {"abcdef ghijk: errno 5", "The export couldn\u2019t be completed.", true},
        // Every trailing junk character goes, whatever the mix.
        {"Could not write the file \u2014 \u201Cerrno", "Could not write the file.", true},
    };
    for (const Row& row : rows) {
        const auto [message, diagnostic] = exportFailureSentence(row.text);
        EXPECT_EQ(message, row.message) << row.text;
        EXPECT_EQ(diagnostic.has_value(), row.hasDiagnostic) << row.text;
        // A missing diagnostic has already been reported above without ending the test, so it must
        // not be dereferenced here. One that is present holds the entire raw text, not just the
        // part cut off.
        if (diagnostic) {
            EXPECT_EQ(*diagnostic, row.text);
        }
    }
}

TEST(ExportFailed, DetailJoinsOnlyWhenItAddsSomething)
{
    const std::string raw = "The destination folder is read-only. (errno 30)";
    // The cut sentence leaves the raw text as diagnostic, and a detail equal to it is not added a
    // second time.
    EXPECT_EQ(UserFacingFailure::exportFailed(raw, raw).diagnostic, raw);
    // The message already shows the whole text, so a detail repeating it leaves no diagnostic at
    // all.
    EXPECT_EQ(UserFacingFailure::exportFailed("Plain words", std::string("Plain words")).diagnostic, std::nullopt);
    EXPECT_EQ(UserFacingFailure::exportFailed("Plain words", std::nullopt).diagnostic, std::nullopt);
    // With nothing cut, the detail stands alone, without the blank line that separates two parts.
    EXPECT_EQ(UserFacingFailure::exportFailed("Plain words", std::string("debug")).diagnostic, "debug");
    const UserFacingFailure joined = UserFacingFailure::exportFailed(raw, std::string("debug"));
    // Two different parts are both kept, the raw text first.
    EXPECT_EQ(joined.diagnostic, raw + "\n\ndebug");
    EXPECT_EQ(joined.title, "Export failed");
    EXPECT_EQ(joined.suggestion, std::nullopt);
}

TEST(OpenFailed, KeywordRowsInOrder)
{
    struct Row {
        std::string error;
        std::string message;
        bool hasSuggestion;
    };
    // The first row names both a missing file and a refused permission and expects the permission
    // message, so permission has to be decided before absence. "No such file or directory" must
    // still read as a missing file, so the bare word "directory" cannot be what selects the folder
    // message.
    const std::vector<Row> rows{
        {"no such file; Operation not permitted", "Turnvale isn\u2019t allowed to read from this location.", true},
        {"EPERM while reading", "Turnvale isn\u2019t allowed to read from this location.", true},
        {"failed to mmap /x/a.aaf: Permission denied", "Turnvale isn\u2019t allowed to read from this location.", true},
        {"open: EACCES", "Turnvale isn\u2019t allowed to read from this location.", true},
        {"Read error: Is a directory (errno 21)", "This is a folder, not a file.", true},
        {"refused: EISDIR", "This is a folder, not a file.", true},
        {"/x/a.aaf is not a regular file", "This is a pipe, a device or a socket, not a file Turnvale can read.", true},
        {"No such file or directory (errno 2)", "This file can\u2019t be found.", true},
        {"file doesn\u2019t exist", "This file can\u2019t be found.", true},
        {"bad CFB header", "This file isn\u2019t an AAF that Turnvale can read.", true},
        {"Could not prepare this AAF for playback: x",
            "Turnvale couldn\u2019t prepare this AAF\u2019s audio for playback.", true},
        {"Could not prepare this AAF for playback: engine start failed: no audio output device",
            "Turnvale found no audio output to play this AAF through.", true},
        // Preparing the audio is never about the AAF's own file, whatever
        // system error its detail carries.
        {"Could not prepare this AAF for playback: directoryCreationFailed(cannot create /tmp/t/s: No such file or "
         "directory)",
            "Turnvale couldn\u2019t make the folder it prepares this AAF\u2019s audio in.", true},
        {"Could not prepare this AAF for playback: directoryCreationFailed(cannot create /tmp/t/s: Permission denied)",
            "Turnvale couldn\u2019t make the folder it prepares this AAF\u2019s audio in.", true},
        {"Could not prepare this AAF for playback: engine start failed: Operation not permitted",
            "Turnvale couldn\u2019t prepare this AAF\u2019s audio for playback.", true},
        {"Document opened but no timeline available.", "Turnvale couldn\u2019t find a playable timeline in this file.",
            false},
        {"something else", "Turnvale couldn\u2019t open this file.", true},
    };
    for (const Row& row : rows) {
        const UserFacingFailure failure = UserFacingFailure::openFailed("/tmp/My Mix.AAF", row.error);
        EXPECT_EQ(failure.message, row.message) << row.error;
        EXPECT_EQ(failure.suggestion.has_value(), row.hasSuggestion) << row.error;
        // The raw error is kept unchanged in each row, however specific the message is.
        EXPECT_EQ(failure.diagnostic, row.error);
        // The title takes the last path component as it is written, with its spaces, capitals and
        // extension.
        EXPECT_EQ(failure.title, "Couldn\u2019t open \u201CMy Mix.AAF\u201D");
        // Media not there skips its clips; it never fails the open, so no
        // failure of an open suggests an offline drive.
        EXPECT_EQ(failure.suggestion.value_or("").find("offline"), std::string::npos) << row.error;
    }
    // "x" matches no known phrase, so this is the suggestion of the fallback, compared word for
    // word.
    EXPECT_EQ(UserFacingFailure::openFailed("/a.aaf", "x").suggestion,
              "Try opening it with File \u25B8 Open AAF\u2026. If that also fails, the details below describe what went wrong.");
}

TEST(UserFacingFailure, EveryValueHasItsOwnIdentity)
{
    const UserFacingFailure a = UserFacingFailure::openFailed("/a.aaf", "x");
    // A copy carries the identity along, so it equals its source until a field changes.
    UserFacingFailure b = a;
    EXPECT_EQ(a, b);
    b.suggestion.reset();
    // The identity is still shared here, so equality must compare the other fields too.
    EXPECT_NE(a, b);
    // Equal arguments still give unequal failures, because the identity belongs to the value
    // created and not to its contents.
    EXPECT_NE(UserFacingFailure::openFailed("/a.aaf", "x"), a);
}

TEST(LettersOnly, KeepsLettersAndMarksOfAnyScript)
{
    // The digit, space, hyphen and exclamation mark go. The combining accent U+0301 is a mark
    // rather than a letter and must stay with its base, so the filter has to work on code points
    // and not on single UTF-8 bytes.
    EXPECT_EQ(lettersOnly("a1 b-\u00E9\u0301 \u65E5!"), "ab\u00E9\u0301\u65E5");
}

} // namespace
} // namespace turnvale
