/*
 * Escapes control characters in a log line, then gives the line either to a capture function set
 * by a test or to the system log and standard error, with one mutex guarding the capture function.
 */
#include "Lumenhold/HelperLog.h"

#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace lumenhold {

namespace {

std::mutex captureMutex;
std::function<void(const std::string&)> capture;

// Control characters (a file name in a line) are escaped so a line can
// neither be split nor forged.
std::string escaped(std::string_view line)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            text += "\\x";
            // High nibble, then low: a line feed, byte 0x0a, comes out as the four characters
            // \x0a.
            text += hex[byte >> 4];
            text += hex[byte & 0xf];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

void helperLog(std::string_view line)
{
    std::string text = escaped(line);
    {
        std::lock_guard lock(captureMutex);
        if (capture) {
            // Called with the mutex held, so a capture function must not log or set another
            // capture: that would deadlock.
            capture(text);
            return;
        }
    }
    static std::once_flag opened;
    std::call_once(opened, [] { openlog("lumenhold", LOG_PID, LOG_USER); });
    syslog(LOG_NOTICE, "%s", text.c_str());
    text += '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

void setHelperLogCaptureForTesting(std::function<void(const std::string&)> newCapture)
{
    std::lock_guard lock(captureMutex);
    capture = std::move(newCapture);
}

} // namespace lumenhold
