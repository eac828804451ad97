#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace keelson {

enum class LogLevel { debug, info, notice, error, fault };

// The one system-log facade of the process (libraries and application alike).
// Lines go to syslog(3) under the program's name with its pid, the category
// leading the text. Any thread.
class Log {
public:
    static void write(LogLevel level, std::string_view category, std::string_view message);
    static void debug(std::string_view category, std::string_view message) { write(LogLevel::debug, category, message); }
    static void info(std::string_view category, std::string_view message) { write(LogLevel::info, category, message); }
    static void notice(std::string_view category, std::string_view message) { write(LogLevel::notice, category, message); }
    static void error(std::string_view category, std::string_view message) { write(LogLevel::error, category, message); }
    static void fault(std::string_view category, std::string_view message) { write(LogLevel::fault, category, message); }

    // The text as written: "<category>: <message>", control characters escaped
    // so a name read from a file cannot forge or split log lines.
    static std::string format(std::string_view category, std::string_view message);

    // Tests capture lines here instead of the system log; pass {} to restore.
    using Capture = std::function<void(LogLevel, const std::string& line)>;
    static void setCaptureForTesting(Capture capture);
};

} // namespace keelson
