#pragma once

#include <cstddef>
#include <cstdint>

// Opens arbitrary bytes as an AAF document and runs the whole composition walk
// in the parse front end's order. Refused containers are expected; crashes,
// hangs and unbounded allocation are what the fuzzer looks for.
void fuzzWalker(const std::uint8_t* data, std::size_t size);

// The object model's typed accessors (fuzzModel), then the walk.
void fuzzObjectModel(const std::uint8_t* data, std::size_t size);
