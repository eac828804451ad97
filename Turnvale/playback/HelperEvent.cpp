/*
 * Turns the helper's events into single lines of text and back. As with the commands, factories
 * fill in the fields of one kind, line writes them after a keyword, and parse picks the factory by
 * the first word. Failure reasons and error texts run to the end of the line; the other payloads
 * are tokens at fixed places. Reading is lenient: a known keyword yields an event even when its
 * values are missing, and only an empty line or an unknown keyword yields none.
 */
#include "Turnvale/playback/HelperEvent.h"

#include "Turnvale/playback/HelperProtocolText.h"

#include <utility>
#include <vector>

namespace turnvale {

namespace hp = helperprotocol;

HelperEvent HelperEvent::ready(std::int64_t pid)
{
    HelperEvent event = withKind(Kind::ready);
    event.pid = pid;
    return event;
}

HelperEvent HelperEvent::loaded(std::int64_t width, std::int64_t height, double fps, double durationSeconds)
{
    HelperEvent event = withKind(Kind::loaded);
    event.width = width;
    event.height = height;
    event.fps = fps;
    event.durationSeconds = durationSeconds;
    return event;
}

HelperEvent HelperEvent::loadFail(std::string reason)
{
    HelperEvent event = withKind(Kind::loadFail);
    event.reason = std::move(reason);
    return event;
}

HelperEvent HelperEvent::fullScreen(bool isFullScreen)
{
    HelperEvent event = withKind(Kind::fullScreen);
    event.isFullScreen = isFullScreen;
    return event;
}

HelperEvent HelperEvent::pong(std::int64_t pid)
{
    HelperEvent event = withKind(Kind::pong);
    event.pid = pid;
    return event;
}

HelperEvent HelperEvent::err(std::string text)
{
    HelperEvent event = withKind(Kind::err);
    event.text = std::move(text);
    return event;
}

namespace {

// A missing or unreadable token counts as 0, so a caller cannot tell it from a 0 that was sent:
// "ready" alone gives pid 0.
std::int64_t integerAt(const std::vector<std::string_view>& words, std::size_t index)
{
    return index < words.size() ? hp::readInteger(words[index]).value_or(0) : 0;
}

double doubleAt(const std::vector<std::string_view>& words, std::size_t index)
{
    return index < words.size() ? hp::readDouble(words[index]).value_or(0.0) : 0.0;
}

} // namespace

std::optional<HelperEvent> HelperEvent::parse(std::string_view line)
{
    // Free text is taken before the split into tokens, which would lose its spacing. The bare
    // keyword is matched separately because line leaves out the space when there is no text.
    if (line.starts_with("loadfail "))
        return loadFail(std::string(line.substr(9)));
    if (line == "loadfail")
        return loadFail({});
    if (line.starts_with("err "))
        return err(std::string(line.substr(4)));
    if (line == "err")
        return err({});

    const auto words = hp::tokens(line);
    if (words.empty())
        return std::nullopt;
    const std::string_view word = words[0];
    if (word == "ready")
        return ready(integerAt(words, 1));
    // Values are found by position, so a short line loses the last ones: "loaded 1920 1080 25"
    // gives a duration of 0.
    if (word == "loaded")
        return loaded(integerAt(words, 1), integerAt(words, 2), doubleAt(words, 3), doubleAt(words, 4));
    if (word == "closed")
        return closed();
    // Only the exact token "1" means full screen; a missing token or another number reads as
    // false, unlike setvisible, which takes nonzero integers as true.
    if (word == "fsstate")
        return fullScreen(words.size() > 1 && words[1] == "1");
    if (word == "pong")
        return pong(integerAt(words, 1));
    if (word == "bye")
        return bye();
    return std::nullopt;
}

std::string HelperEvent::line() const
{
    switch (kind) {
    case Kind::ready:
        return "ready " + hp::integerText(pid);
    case Kind::loaded:
        return "loaded " + hp::integerText(width) + " " + hp::integerText(height) + " " + hp::doubleText(fps) + " "
            + hp::doubleText(durationSeconds);
    case Kind::loadFail:
        return reason.empty() ? "loadfail" : "loadfail " + reason;
    case Kind::fullScreen:
        return isFullScreen ? "fsstate 1" : "fsstate 0";
    case Kind::pong:
        return "pong " + hp::integerText(pid);
    case Kind::err:
        return text.empty() ? "err" : "err " + text;
    case Kind::closed:
        return "closed";
    case Kind::bye:
        return "bye";
    }
    // Reached only if kind holds a value outside the cases above, since each of them returns.
    return {};
}

} // namespace turnvale
