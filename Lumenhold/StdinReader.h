#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumenhold {

// Invalid UTF-8 becomes U+FFFD, one for each maximal ill-formed subpart (a
// stray byte, or the start of a sequence that breaks off).
std::string withInvalidUTF8Replaced(std::string_view bytes);

// Reads `fd` one line at a time until end of input: each line without its
// "\n" or "\r\n", invalid UTF-8 replaced, goes to onLine (a last line without
// a line feed counts); then onEnd. Runs on the calling thread (the helper's
// reader thread); blocks in read(2).
void runStdinReader(int fd, const std::function<void(std::string)>& onLine, const std::function<void()>& onEnd);

} // namespace lumenhold
