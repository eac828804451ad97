/*
 * Puts the same bytes through the command parser, the event parser and the splitter that cuts
 * event output into lines. The command parser gets them without the line ending, the other two as
 * they came. Text that does not parse is a normal result; a message that changes on its way
 * through line() and back aborts.
 */
#include "tests/fuzz/HelperProtocolFuzzEntry.h"

#include "Turnvale/playback/HelperCommand.h"
#include "Turnvale/playback/HelperEvent.h"
#include "Turnvale/playback/HelperProtocolText.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

void fuzzHelperProtocol(const std::uint8_t* data, std::size_t size)
{
    using turnvale::HelperCommand;
    using turnvale::HelperEvent;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view line = turnvale::helperprotocol::withoutLineEnding(bytes);

    if (const auto command = HelperCommand::parse(line)) {
        // NaN never equals itself; everything else must survive a round trip.
        if (!std::isnan(command->rate) && HelperCommand::parse(command->line()) != command)
            std::abort();
    } else {
        (void)HelperCommand::unknownReplyText(line);
    }

    if (const auto event = HelperEvent::parse(bytes)) {
        if (!std::isnan(event->fps) && !std::isnan(event->durationSeconds)
            && HelperEvent::parse(event->line()) != event)
            std::abort();
    }

    turnvale::helperprotocol::EventLineSplitter splitter;
    // The input may be any bytes, but each piece handed out must be non-empty, free of newlines
    // and valid UTF-8.
    for (const auto& piece : splitter.feed(bytes))
        if (piece.empty() || piece.find('\n') != std::string::npos || !turnvale::helperprotocol::isValidUTF8(piece))
            std::abort();
}
