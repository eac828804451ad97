#pragma once

#include <cstddef>
#include <cstdint>

// Runs the video helper's command parser and the application's event parser
// on arbitrary bytes as one line, and checks that whatever parses is written
// back as a line that parses to the same message.
void fuzzHelperProtocol(const std::uint8_t* data, std::size_t size);
