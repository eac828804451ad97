/*
 * Splits a byte stream into text lines and makes each one valid UTF-8 before handing it on.
 * runStdinReader gathers raw bytes and cuts them at line feeds, so a character split between two
 * reads is whole again before withInvalidUTF8Replaced sees it. That function walks the line with
 * sequenceAt, which says how many bytes to copy or to replace.
 */
#include "Lumenhold/StdinReader.h"

#include "Turnvale/playback/HelperProtocolText.h"

#include <cerrno>
#include <unistd.h>

namespace lumenhold {

namespace {

// The bytes at `i` form either a valid sequence (valid = true) or the
// longest start of one that breaks off (valid = false, at least one byte).
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence sequenceAt(std::string_view bytes, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80)
        return {1, true};
    std::size_t length = 0;
    // These bounds apply to the second byte only; later ones may be anything from 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        low = b0 == 0xE0 ? 0xA0 : 0x80;  // overlong
        high = b0 == 0xED ? 0x9F : 0xBF; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        low = b0 == 0xF0 ? 0x90 : 0x80;  // overlong
        high = b0 == 0xF4 ? 0x8F : 0xBF; // beyond U+10FFFF
    } else {
        // 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence.
        return {1, false};
    }
    std::size_t k = 1;
    for (; k < length && i + k < bytes.size(); ++k) {
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
            break;
    }
    // The byte that did not fit is left to start the next sequence: E2 82 41 gives {2, false}, and
    // 41 is then read as a letter of its own.
    return {k, k == length};
}

} // namespace

std::string withInvalidUTF8Replaced(std::string_view bytes)
{
    if (turnvale::helperprotocol::isValidUTF8(bytes))
        return std::string(bytes);
    std::string text;
    text.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence sequence = sequenceAt(bytes, i);
        if (sequence.valid)
            text.append(bytes.substr(i, sequence.length));
        else
            text += "\xEF\xBF\xBD";
        // The length is at least 1 even for a bad byte, so the loop always advances.
        i += sequence.length;
    }
    return text;
}

void runStdinReader(int fd, const std::function<void(std::string)>& onLine, const std::function<void()>& onEnd)
{
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // Zero is the end of input; an error other than EINTR ends the loop the same way, and
        // onEnd still runs.
        if (count <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t start = 0;
        for (std::size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', start)) {
            std::string_view line(pending.data() + start, lf - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            onLine(withInvalidUTF8Replaced(line));
            start = lf + 1;
        }
        // What remains is the start of an unfinished line, completed by a later read.
        pending.erase(0, start);
    }
    if (!pending.empty())
        onLine(withInvalidUTF8Replaced(pending));
    onEnd();
}

} // namespace lumenhold
