#pragma once

#include <cstddef>
#include <cstdint>

// Opens arbitrary bytes as an AAF document and visits every mob, slot and
// segment through the typed accessors, once outside and once inside a walk.
// Refused containers are expected; crashes, hangs and unbounded allocation are
// what the fuzzer looks for.
void fuzzModel(const std::uint8_t* data, std::size_t size);
