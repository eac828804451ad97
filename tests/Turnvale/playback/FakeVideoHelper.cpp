// A stand-in for the video helper in the client's tests: speaks the helper's
// side of the line protocol, echoes every command it reads as "err got ..."
// so that tests see what arrived, and dies on request (as a helper without a
// display does when asked to load "nodisplay").
#include "Turnvale/playback/HelperCommand.h"
#include "Turnvale/playback/HelperEvent.h"
#include "Turnvale/playback/HelperProtocolText.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void writeEvent(const turnvale::HelperEvent& event)
{
    const std::string line = event.line() + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n <= 0)
            _exit(4);
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

int main()
{
    using turnvale::HelperCommand;
    using turnvale::HelperEvent;
    writeEvent(HelperEvent::ready(getpid()));
    std::string raw;
    while (std::getline(std::cin, raw)) {
        raw.push_back('\n');
        const std::string line(turnvale::helperprotocol::withoutLineEnding(raw));
        const auto command = HelperCommand::parse(line);
        if (!command) {
            writeEvent(HelperEvent::err(HelperCommand::unknownReplyText(line)));
            continue;
        }
        writeEvent(HelperEvent::err("got " + line));
        switch (command->kind) {
        case HelperCommand::Kind::load:
            if (command->path.find("nodisplay") != std::string::npos)
                _exit(turnvale::helperprotocol::noDisplayExitStatus);
            if (command->path.find("fail") != std::string::npos)
                writeEvent(HelperEvent::loadFail("open"));
            else if (command->path.find("silent") == std::string::npos)
                writeEvent(HelperEvent::loaded(1920, 1080, 25.0, 12.5));
            break;
        case HelperCommand::Kind::setSize:
            if (command->sizeName == "die")
                _exit(3);
            if (command->sizeName == "abort")
                ::kill(getpid(), SIGKILL);
            if (command->sizeName == "fullscreen")
                writeEvent(HelperEvent::fullScreen(true));
            break;
        case HelperCommand::Kind::ping:
            writeEvent(HelperEvent::pong(getpid()));
            break;
        case HelperCommand::Kind::quit:
            writeEvent(HelperEvent::bye());
            return 0;
        default:
            break;
        }
    }
    return 0;
}
