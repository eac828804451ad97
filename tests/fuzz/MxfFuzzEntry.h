#pragma once

#include <cstddef>
#include <cstdint>

// Runs the MXF header scan and the metadata summary on arbitrary bytes. Errors
// the reader reports are expected; crashes, reads outside the data and
// unbounded work are what the fuzzer looks for.
void fuzzMxf(const std::uint8_t* data, std::size_t size);
