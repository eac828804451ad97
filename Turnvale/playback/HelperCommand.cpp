/*
 * Turns commands for the helper into single lines of text and back. The factories set the kind and
 * its payload on a fresh command; line writes a keyword followed by that payload, and parse ends
 * in the same factories. The payload of load and tcstyle is the rest of the line as it stands,
 * while the other commands are read token by token. A new kind needs both a case in line and a
 * branch in parse to get across.
 */
#include "Turnvale/playback/HelperCommand.h"

#include "Turnvale/playback/HelperProtocolText.h"

#include <utility>

namespace turnvale {

namespace hp = helperprotocol;

HelperCommand HelperCommand::load(std::string path)
{
    HelperCommand command = withKind(Kind::load);
    command.path = std::move(path);
    return command;
}

HelperCommand HelperCommand::seek(std::int64_t frame, double rate, std::optional<std::string> tc)
{
    HelperCommand command = withKind(Kind::seek);
    command.frame = frame;
    command.rate = rate;
    command.tc = std::move(tc);
    return command;
}

HelperCommand HelperCommand::tcstyle(std::string style)
{
    HelperCommand command = withKind(Kind::tcstyle);
    command.style = std::move(style);
    return command;
}

HelperCommand HelperCommand::setVisible(bool visible)
{
    HelperCommand command = withKind(Kind::setVisible);
    command.visible = visible;
    return command;
}

HelperCommand HelperCommand::setSize(std::string sizeName)
{
    HelperCommand command = withKind(Kind::setSize);
    command.sizeName = std::move(sizeName);
    return command;
}

std::string HelperCommand::line() const
{
    switch (kind) {
    case Kind::load:
        return "load " + path;
    case Kind::seek: {
        std::string text = "seek " + hp::integerText(frame) + " " + hp::doubleText(rate);
        // An empty tc adds neither a token nor a trailing space, so it is read back as no tc at
        // all.
        if (tc && !tc->empty())
            text += " " + *tc;
        return text;
    }
    case Kind::tcstyle:
        return "tcstyle " + style;
    case Kind::setVisible:
        return visible ? "setvisible 1" : "setvisible 0";
    case Kind::setSize:
        return "setsize " + sizeName;
    case Kind::close:
        return "close";
    case Kind::front:
        return "front";
    case Kind::hide:
        return "hide";
    case Kind::ping:
        return "ping";
    case Kind::crash:
        return "crash";
    case Kind::quit:
        return "quit";
    }
    return {};
}

std::optional<HelperCommand> HelperCommand::parse(std::string_view line)
{
    // The payload is cut off before the line is split into tokens, so spaces in a path survive:
    // "load a b.mov" gives "a b.mov". The space in the prefix keeps a longer word such as "loaded"
    // from matching.
    if (line.starts_with("load "))
        return load(std::string(line.substr(5)));
    if (line == "load")
        return load({});
    if (line.starts_with("tcstyle "))
        return tcstyle(std::string(line.substr(8)));
    if (line == "tcstyle")
        return tcstyle({});

    const auto words = hp::tokens(line);
    if (words.empty())
        return std::nullopt;
    const std::string_view word = words[0];
    if (word == "seek") {
        const auto frame = words.size() > 1 ? hp::readInteger(words[1]) : std::nullopt;
        if (!frame)
            return std::nullopt;
        // Only the frame is required. A missing or unreadable rate becomes 1.0, not the field's
        // default of 0.0, so "seek 120" plays forward from frame 120.
        const auto rate = words.size() > 2 ? hp::readDouble(words[2]) : std::nullopt;
        std::optional<std::string> tc;
        if (words.size() > 3)
            tc = std::string(words[3]);
        return seek(*frame, rate.value_or(1.0), std::move(tc));
    }
    if (word == "close")
        return close();
    if (word == "front")
        return front();
    if (word == "hide")
        return hide();
    if (word == "ping")
        return ping();
    if (word == "crash")
        return crash();
    if (word == "quit")
        return quit();
    if (word == "setvisible") {
        const auto value = words.size() > 1 ? hp::readInteger(words[1]) : std::nullopt;
        if (!value)
            return std::nullopt;
        // Nonzero integers other than 1 show the window too; a missing or unreadable value rejects
        // the line.
        return setVisible(*value != 0);
    }
    if (word == "setsize") {
        if (words.size() < 2)
            return std::nullopt;
        return setSize(std::string(words[1]));
    }
    return std::nullopt;
}

// Also fits a known command that parse turned down: "seek" without a frame gives "unknown seek".
std::string HelperCommand::unknownReplyText(std::string_view line)
{
    const auto words = hp::tokens(line);
    return "unknown " + (words.empty() ? std::string() : std::string(words[0]));
}

} // namespace turnvale
