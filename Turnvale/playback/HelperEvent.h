#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace turnvale {

// One event line from the video helper's standard output. A kind and the
// payload fields that kind uses. Value type, any thread.
struct HelperEvent {
    // Same cases, same order on both sides of the pipe.
    enum class Kind {
        ready,
        loaded,
        loadFail,
        fullScreen,
        pong,
        err,
        closed,
        bye,
    };

    Kind kind = Kind::closed;
    std::int64_t pid = 0;          // ready, pong
    std::int64_t width = 0;        // loaded: pixels
    std::int64_t height = 0;       // loaded: pixels
    double fps = 0.0;              // loaded: frames per second
    double durationSeconds = 0.0;  // loaded
    std::string reason;            // loadFail: free text, verbatim
    std::string text;              // err: free text, verbatim
    bool isFullScreen = false;     // fullScreen

    static HelperEvent ready(std::int64_t pid);
    static HelperEvent loaded(std::int64_t width, std::int64_t height, double fps, double durationSeconds);
    static HelperEvent loadFail(std::string reason);
    static HelperEvent fullScreen(bool isFullScreen);
    static HelperEvent pong(std::int64_t pid);
    static HelperEvent err(std::string text);
    static HelperEvent closed() { return withKind(Kind::closed); }
    static HelperEvent bye() { return withKind(Kind::bye); }

    // Application side: one line (without its line feed) to an event, or none.
    // Missing or unreadable numbers read as 0.
    static std::optional<HelperEvent> parse(std::string_view line);

    // Helper side: the event's line without its line feed.
    std::string line() const;

    bool operator==(const HelperEvent&) const = default;

private:
    static HelperEvent withKind(Kind kind)
    {
        HelperEvent value;
        value.kind = kind;
        return value;
    }
};

} // namespace turnvale
