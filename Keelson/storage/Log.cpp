/*
 * Turns a category and message into one escaped line and delivers it either to an installed
 * capture or to syslog. The capture is shared by the whole process and guarded by one mutex; the
 * syslog connection is opened on the first line that needs it.
 */
#include "Keelson/storage/Log.h"

#include <cerrno>
#include <mutex>
#include <syslog.h>

#include <fmt/format.h>

namespace keelson {

namespace {

std::mutex& captureMutex() {
    static std::mutex m;
    return m;
}

Log::Capture& capture() {
    static Log::Capture c;
    return c;
}

int priority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
    }
    // Reached only by a value outside the enumerators.
    return LOG_NOTICE;
}

void openOnce() {
    static std::once_flag once;
    // openlog keeps the pointer it is given, so the name must live as long as the process.
    std::call_once(once, [] { openlog(program_invocation_short_name, LOG_PID, LOG_USER); });
}

void appendEscaped(std::string& out, std::string_view text) {
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; unsigned, UTF-8 text passes through unchanged.
        const auto c = static_cast<unsigned char>(ch);
        // Doubling the backslash keeps a literal \n in the text distinct from an escaped newline.
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\x{:02x}", c); break;
            }
        } else {
            out += static_cast<char>(c);
        }
    }
}

} // namespace

std::string Log::format(std::string_view category, std::string_view message) {
    std::string line;
    line.reserve(category.size() + message.size() + 2);
    appendEscaped(line, category);
    line += ": ";
    appendEscaped(line, message);
    return line;
}

void Log::write(LogLevel level, std::string_view category, std::string_view message) {
    const std::string line = format(category, message);
    {
        // The capture runs with this non-recursive mutex held, so it must not log or replace
        // itself.
        std::lock_guard lock(captureMutex());
        if (capture()) {
            capture()(level, line);
            return;
        }
    }
    openOnce();
    // The line goes in as an argument, so a percent sign in it is not read as a format.
    syslog(priority(level), "%s", line.c_str());
}

void Log::setCaptureForTesting(Capture c) {
    std::lock_guard lock(captureMutex());
    capture() = std::move(c);
}

} // namespace keelson
