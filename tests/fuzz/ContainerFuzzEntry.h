#pragma once

#include <cstddef>
#include <cstdint>

// Opens arbitrary bytes as a compound file, walks every storage, reads every
// stream whole and decodes the property streams it finds. Refused files are
// expected; crashes, hangs, streams yielding more than their size and
// unbounded allocation are what the fuzzer looks for.
void fuzzContainer(const std::uint8_t* data, std::size_t size);
