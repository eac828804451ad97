#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace turnvale {

// One command line to the video helper's standard input. A kind and the
// payload fields that kind uses; the others keep their defaults. Value type,
// any thread.
struct HelperCommand {
    // Same cases, same order on both sides of the pipe.
    enum class Kind {
        load,
        seek,
        tcstyle,
        setVisible,
        setSize,
        close,
        front,
        hide,
        ping,
        crash,
        quit,
    };

    Kind kind = Kind::ping;
    std::string path;              // load: verbatim, spaces allowed
    std::int64_t frame = 0;        // seek: frame index from the video's first frame
    double rate = 0.0;             // seek: 1 forward, -1 reverse, 0 stopped
    std::optional<std::string> tc; // seek: overlay text, one token
    std::string style;             // tcstyle: the overlay style string
    bool visible = false;          // setVisible
    std::string sizeName;          // setSize: "0.25", "0.5", "1.0", "fit", "fullscreen"

    static HelperCommand load(std::string path);
    static HelperCommand seek(std::int64_t frame, double rate, std::optional<std::string> tc = std::nullopt);
    static HelperCommand tcstyle(std::string style);
    static HelperCommand setVisible(bool visible);
    static HelperCommand setSize(std::string sizeName);
    static HelperCommand close() { return withKind(Kind::close); }
    static HelperCommand front() { return withKind(Kind::front); }
    static HelperCommand hide() { return withKind(Kind::hide); }
    static HelperCommand ping() { return withKind(Kind::ping); }
    static HelperCommand crash() { return withKind(Kind::crash); }
    static HelperCommand quit() { return withKind(Kind::quit); }

    // The line without its line feed; the writer appends "\n".
    std::string line() const;

    // Helper side: a line (line ending already removed) to a command, or none
    // for an unknown line, which the helper answers with unknownReplyText.
    static std::optional<HelperCommand> parse(std::string_view line);

    // The text of the "err" reply to an unknown line: "unknown " and the
    // line's first token (nothing after the space when there is no token).
    static std::string unknownReplyText(std::string_view line);

    bool operator==(const HelperCommand&) const = default;

private:
    static HelperCommand withKind(Kind kind)
    {
        HelperCommand value;
        value.kind = kind;
        return value;
    }
};

} // namespace turnvale
