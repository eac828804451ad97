#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace turnvale {

// "%hh" escapes decoded; a "%" not followed by two hexadecimal digits stays.
// Pure.
std::string percentDecoded(std::string_view text);

// A "file:" URL's host (empty for none) and its path, still encoded. A
// scheme is a letter followed by letters, digits, "+", "-" or "."; the host
// is the authority ("//host") without a user or a port; query and fragment
// are not part of the path. None when the text is not a file URL. Pure.
struct FileURLParts {
    std::string host;
    std::string encodedPath;
    bool operator==(const FileURLParts&) const = default;
};
std::optional<FileURLParts> fileURLParts(std::string_view text);

// The decoded path of a file URL, to look for the file on this machine (the
// host is left out), or none when the text is not one, or when its path
// decodes to a NUL, which would cut the name the system is given short
// ("a.wav%00.txt" must not name a.wav). Pure.
std::optional<std::string> fileURLPath(std::string_view text);

// A stored media location as a user reads it, the one way every view shows
// a linked file: a file URL's decoded path, after "//" and its host when it
// names one other than localhost (in any case); any other text decoded. What
// does not decode to UTF-8, or decodes to a NUL, is shown as it stands. Pure.
std::string shownLink(std::string_view text);

} // namespace turnvale
