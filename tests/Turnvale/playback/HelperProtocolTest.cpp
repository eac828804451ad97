/*
 * Pins the text protocol between the application and the video helper, where each command and each
 * event is one line. Commands and events are written with line() and read with parse(), and both
 * are held against literal text, so writer and reader cannot drift together unnoticed. The layers
 * beneath are tested on their own: number tokens, the splitter that cuts the helper's output into
 * lines, and the UTF-8 check. The cases share no state, except that the locale case changes the
 * process locale and has to restore it.
 */
#include "Turnvale/playback/HelperCommand.h"
#include "Turnvale/playback/HelperEvent.h"
#include "Turnvale/playback/HelperProtocolText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace turnvale {
namespace {

using namespace std::string_literals;
namespace hp = helperprotocol;

TEST(HelperProtocolTest, CommandLines)
{
    struct Row {
        HelperCommand command;
        std::string line;
    };
    // An empty timecode and an omitted one write the same line, with no trailing space. Rates keep
    // a decimal point (1.0, not 1), and the smallest 64-bit frame must come out whole with its
    // sign.
    const std::vector<Row> rows = {
        {HelperCommand::load("/media/disk/Ref Cut v2.mov"), "load /media/disk/Ref Cut v2.mov"},
        {HelperCommand::seek(120, 1.0, "01:00:05:00"), "seek 120 1.0 01:00:05:00"},
        {HelperCommand::seek(120, 1.0, ""), "seek 120 1.0"},
        {HelperCommand::seek(120, 1.0), "seek 120 1.0"},
        {HelperCommand::seek(-3, -1.0), "seek -3 -1.0"},
        {HelperCommand::seek(0, 0.0, "01:00:05;00"), "seek 0 0.0 01:00:05;00"},
        {HelperCommand::seek(std::numeric_limits<std::int64_t>::min(), 0.07),
         "seek -9223372036854775808 0.07"},
        {HelperCommand::tcstyle("on=1;pos=bc"), "tcstyle on=1;pos=bc"},
        {HelperCommand::setVisible(true), "setvisible 1"},
        {HelperCommand::setVisible(false), "setvisible 0"},
        {HelperCommand::setSize("0.25"), "setsize 0.25"},
        {HelperCommand::setSize("fullscreen"), "setsize fullscreen"},
        {HelperCommand::close(), "close"},
        {HelperCommand::front(), "front"},
        {HelperCommand::hide(), "hide"},
        {HelperCommand::ping(), "ping"},
        {HelperCommand::crash(), "crash"},
        {HelperCommand::quit(), "quit"},
    };
    for (const auto& row : rows) {
        // All rows fail on the same source line, so the trace is what names the row.
        SCOPED_TRACE(row.line);
        EXPECT_EQ(row.command.line(), row.line);
    }
}

TEST(HelperProtocolTest, EventLines)
{
    struct Row {
        HelperEvent event;
        std::string line;
    };
    // 30000.0 / 1001.0 has no short decimal form and takes sixteen digits to read back as the same
    // double, while 25.0 keeps its ".0". An empty reason leaves the bare word, with no space after
    // it.
    const std::vector<Row> rows = {
        {HelperEvent::ready(4242), "ready 4242"},
        {HelperEvent::loaded(1920, 1080, 23.976, 12.5), "loaded 1920 1080 23.976 12.5"},
        {HelperEvent::loaded(720, 576, 25.0, 4.0), "loaded 720 576 25.0 4.0"},
        {HelperEvent::loaded(640, 480, 30000.0 / 1001.0, 3.0), "loaded 640 480 29.97002997002997 3.0"},
        {HelperEvent::loadFail("open"), "loadfail open"},
        {HelperEvent::loadFail(""), "loadfail"},
        {HelperEvent::fullScreen(true), "fsstate 1"},
        {HelperEvent::fullScreen(false), "fsstate 0"},
        {HelperEvent::pong(17), "pong 17"},
        {HelperEvent::err("crash ignored (release build)"), "err crash ignored (release build)"},
        {HelperEvent::err(""), "err"},
        {HelperEvent::closed(), "closed"},
        {HelperEvent::bye(), "bye"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(row.event.line(), row.line);
        // Every event the helper writes reads back as itself.
        EXPECT_EQ(HelperEvent::parse(row.line), row.event);
    }
}

TEST(HelperProtocolTest, ParsingEvents)
{
    struct Row {
        std::string line;
        std::optional<HelperEvent> expected;
    };
    // Reading is strict about the word and lenient about its fields. A missing, malformed or
    // overflowing number becomes 0 and the event still stands, without shifting the fields after
    // it: "loaded x 1080 25.0 9.0" gives 0, 1080, 25.0, 9.0. Runs of spaces separate numbers like
    // a single one, but a carriage return stays part of the word, so "closed\r" is no event.
    const std::vector<Row> rows = {
        {"loadfail", HelperEvent::loadFail("")},
        // The first space belongs to the prefix, everything after it to the reason.
        {"loadfail  disk error ", HelperEvent::loadFail(" disk error ")},
        {"err", HelperEvent::err("")},
        {"err unknown seek", HelperEvent::err("unknown seek")},
        {"loaded 1920 1080 23.976 12.5", HelperEvent::loaded(1920, 1080, 23.976, 12.5)},
        {"loaded", HelperEvent::loaded(0, 0, 0.0, 0.0)},
        {"loaded   1920    1080", HelperEvent::loaded(1920, 1080, 0.0, 0.0)},
        {"loaded x 1080 25.0 9.0", HelperEvent::loaded(0, 1080, 25.0, 9.0)},
        {"loaded 1920 1080 2.5e1 1E1 extra", HelperEvent::loaded(1920, 1080, 25.0, 10.0)},
        {"loaded 1920 1080 25,0 9", HelperEvent::loaded(1920, 1080, 0.0, 9.0)},
        {"fsstate 1", HelperEvent::fullScreen(true)},
        {"fsstate 0", HelperEvent::fullScreen(false)},
        {"fsstate true", HelperEvent::fullScreen(false)},
        {"fsstate", HelperEvent::fullScreen(false)},
        {"closed now", HelperEvent::closed()},
        {"Closed", std::nullopt},
        {"closed\r", std::nullopt},
        {"ready -", HelperEvent::ready(0)},
        {"ready 99999999999999999999", HelperEvent::ready(0)},
        {"pong +12", HelperEvent::pong(12)},
        {"  bye  ", HelperEvent::bye()},
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"hello world", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("line: [" + row.line + "]");
        // Both sides are optionals: a rejected line and an event full of zeros are different
        // results, and a row accepts just the one it names.
        EXPECT_EQ(HelperEvent::parse(row.line), row.expected);
    }
}

TEST(HelperProtocolTest, ParsingCommandsOnTheHelperSide)
{
    struct Row {
        std::string line;
        std::optional<HelperCommand> expected;
        std::string unknownReply; // only for lines that do not parse
    };
    // A seek is refused without a whole 64-bit frame, yet a missing or unreadable rate falls back
    // to 1.0, so "seek 10 abc" still seeks. load and tcstyle keep the rest of the line, spaces
    // included, whereas seek takes tokens and ignores extra ones. setvisible reads a number, and
    // nonzero means visible: 2 shows, -0 hides.
    const std::vector<Row> rows = {
        {"load /tmp/a b.mov", HelperCommand::load("/tmp/a b.mov"), ""},
        {"load  lead space ", HelperCommand::load(" lead space "), ""},
        {"load", HelperCommand::load(""), ""},
        {"tcstyle on=1;pos=tc", HelperCommand::tcstyle("on=1;pos=tc"), ""},
        {"tcstyle", HelperCommand::tcstyle(""), ""},
        {"seek 10", HelperCommand::seek(10, 1.0), ""},
        {"seek 10 abc", HelperCommand::seek(10, 1.0), ""},
        {"seek +10 -1.0 01:00:00:00 extra", HelperCommand::seek(10, -1.0, "01:00:00:00"), ""},
        {"seek -5 0.0", HelperCommand::seek(-5, 0.0), ""},
        {"seek x", std::nullopt, "unknown seek"},
        {"seek", std::nullopt, "unknown seek"},
        {"seek 1.5 1.0", std::nullopt, "unknown seek"},
        {"seek 9223372036854775808 1.0", std::nullopt, "unknown seek"},
        {"setvisible", std::nullopt, "unknown setvisible"},
        {"setvisible 2", HelperCommand::setVisible(true), ""},
        {"setvisible 0", HelperCommand::setVisible(false), ""},
        {"setvisible -0", HelperCommand::setVisible(false), ""},
        {"setsize fit", HelperCommand::setSize("fit"), ""},
        {"setsize", std::nullopt, "unknown setsize"},
        {"close", HelperCommand::close(), ""},
        {"front please", HelperCommand::front(), ""},
        {"hide", HelperCommand::hide(), ""},
        {"ping", HelperCommand::ping(), ""},
        {"crash", HelperCommand::crash(), ""},
        {" quit", HelperCommand::quit(), ""},
        {"foo bar", std::nullopt, "unknown foo"},
        {"Ping", std::nullopt, "unknown Ping"},
        {"", std::nullopt, "unknown "},
        {"   ", std::nullopt, "unknown "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("line: [" + row.line + "]");
        const auto parsed = HelperCommand::parse(row.line);
        EXPECT_EQ(parsed, row.expected);
        if (!row.expected) {
            // The reply names just the first word, so "foo bar" gives "unknown foo". For a blank
            // line that word is empty, and the space after "unknown" stays in the line sent.
            EXPECT_EQ(HelperEvent::err(HelperCommand::unknownReplyText(row.line)).line(), "err " + row.unknownReply);
        }
    }
}

TEST(HelperProtocolTest, CommandsTheApplicationWritesReadBackOnTheHelperSide)
{
    // The path holds a space and the timecode a semicolon, neither of which may be taken for a
    // separator on the way back.
    const std::vector<HelperCommand> commands = {
        HelperCommand::load("/home/ed/ref picture.mp4"),
        HelperCommand::seek(86399, -1.0, "23:59:59;29"),
        HelperCommand::seek(0, 0.0),
        HelperCommand::tcstyle("on=1;font=Menlo"),
        HelperCommand::setVisible(true),
        HelperCommand::setSize("0.5"),
        HelperCommand::close(),
        HelperCommand::front(),
        HelperCommand::hide(),
        HelperCommand::ping(),
        HelperCommand::crash(),
        HelperCommand::quit(),
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.line());
        EXPECT_EQ(HelperCommand::parse(command.line()), command);
    }
}

TEST(HelperProtocolTest, NumberTokens)
{
    EXPECT_EQ(hp::readInteger("0"), 0);
    // The minimum has no positive counterpart in 64 bits, so reading the digits first and negating
    // afterwards would fail here.
    EXPECT_EQ(hp::readInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(hp::readInteger("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    // The token must be a decimal integer from end to end. One past the maximum is refused, not
    // clamped or wrapped.
    for (const char* bad : {"", "+", "-", "9223372036854775808", "1x", " 1", "0x10", "1.0", "--1"})
        EXPECT_EQ(hp::readInteger(bad), std::nullopt) << bad;

    EXPECT_EQ(hp::readDouble("29.97"), 29.97);
    EXPECT_EQ(hp::readDouble("+1.5"), 1.5);
    EXPECT_EQ(hp::readDouble("1e3"), 1000.0);
    // The word "inf" reads as a number, so a caller of readDouble can receive a value that is not
    // finite.
    EXPECT_TRUE(std::isinf(*hp::readDouble("inf")));
    for (const char* bad : {"", "\t1.0", "1.0x", "1,5", "abc"})
        EXPECT_EQ(hp::readDouble(bad), std::nullopt) << bad;
    // The s suffix keeps the zero byte in the string, making it two characters long; a plain
    // literal would end at the 1 and read as 1.0.
    EXPECT_EQ(hp::readDouble("1\0"s), std::nullopt);

    // Doubles written are the shortest text that reads back, with ".0" on whole values.
    for (const double value : {0.0, 1.0, -1.0, 0.07, 29.97, 30000.0 / 1001.0, 1e300, 5e-324, 123456789.125}) {
        // Compared exactly, without a tolerance, since a frame rate must survive the wire bit for
        // bit. 5e-324, the smallest positive double, and 1e300 cover the far ends.
        const std::string text = hp::doubleText(value);
        EXPECT_EQ(hp::readDouble(text), value) << text;
    }
    EXPECT_EQ(hp::doubleText(25.0), "25.0");
    EXPECT_EQ(hp::doubleText(-0.5), "-0.5");
    EXPECT_EQ(hp::integerText(-42), "-42");
}

// Qt sets the process locale from the environment; the wire must not follow it.
TEST(HelperProtocolTest, NumberTextsIgnoreTheProcessLocale)
{
    // Copied at once, because a later setlocale call may overwrite the text the returned pointer
    // refers to.
    const std::string previousC = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    // The C++ global locale is switched as well, since newly made streams take their number format
    // from it.
    const std::locale previousGlobal = std::locale::global(std::locale("de_DE.UTF-8"));

    // A control: if printf does not write "1,5", the locale had no effect and the checks below
    // would prove nothing.
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    const bool localeIsActive = std::string(printed) == "1,5";
    // 1234567 is large enough to gain grouping marks if the writer followed the locale.
    const std::string seekLine = HelperCommand::seek(1234567, -1.0, "01:00:00:00").line();
    const std::string loadedLine = HelperEvent::loaded(1920, 1080, 29.97, 12.5).line();
    const auto parsed = HelperEvent::parse("loaded 1920 1080 29.97 12.5");
    // A reader that followed the locale would take these as 29.97 and 12.5; the wire's reader must
    // give 0.0 for both.
    const auto comma = HelperEvent::parse("loaded 1920 1080 29,97 12,5");
    const auto command = HelperCommand::parse("seek 10 -1.0");

    // Restored before the results are judged. The C++ locale goes first, because installing a
    // named one also sets the C locale; the saved C locale then has the last word.
    std::locale::global(previousGlobal);
    std::setlocale(LC_ALL, previousC.c_str());

    EXPECT_TRUE(localeIsActive);
    EXPECT_EQ(seekLine, "seek 1234567 -1.0 01:00:00:00");
    EXPECT_EQ(loadedLine, "loaded 1920 1080 29.97 12.5");
    EXPECT_EQ(parsed, HelperEvent::loaded(1920, 1080, 29.97, 12.5));
    EXPECT_EQ(comma, HelperEvent::loaded(1920, 1080, 0.0, 0.0));
    EXPECT_EQ(command, HelperCommand::seek(10, -1.0));
}

TEST(HelperProtocolTest, FramingOfTheHelpersOutput)
{
    // One splitter serves all the feeds below, since it carries an unfinished line from one to the
    // next: "rea" yields nothing until "dy 12\n" completes it.
    hp::EventLineSplitter splitter;
    EXPECT_TRUE(splitter.feed("rea").empty());
    // The empty line between the two newlines is dropped, while the carriage return before a
    // newline is kept. The trailing "po" waits as the two pending bytes.
    EXPECT_EQ(splitter.feed("dy 12\n\nloaded 1 2 3.0 4.0\r\npo"),
              (std::vector<std::string>{"ready 12", "loaded 1 2 3.0 4.0\r"}));
    EXPECT_EQ(splitter.pendingSize(), 2u);
    // A line that is not valid UTF-8 is dropped; its neighbours survive.
    EXPECT_EQ(splitter.feed("ng 3\nerr \xff\xfe\nerr caf\xc3\xa9\n"),
              (std::vector<std::string>{"pong 3", "err caf\xc3\xa9"}));
    EXPECT_EQ(splitter.pendingSize(), 0u);

    // A carriage return is removed only together with the newline after it; alone at the end it
    // stays.
    EXPECT_EQ(hp::withoutLineEnding("seek 1\n"), "seek 1");
    EXPECT_EQ(hp::withoutLineEnding("seek 1\r\n"), "seek 1");
    EXPECT_EQ(hp::withoutLineEnding("seek 1\r"), "seek 1\r");
    EXPECT_EQ(hp::withoutLineEnding("seek 1"), "seek 1");

    // In order: an overlong form of a slash, a surrogate (U+D800), a value past U+10FFFF, a
    // sequence cut short, and a continuation byte with no lead.
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"})
        EXPECT_FALSE(hp::isValidUTF8(bad)) << bad;
    // Covers one-byte, three-byte and four-byte sequences in a single string.
    EXPECT_TRUE(hp::isValidUTF8("01:00 \xe2\x80\x9c\xf0\x9f\x8e\xac"));
}

} // namespace
} // namespace turnvale
