#pragma once

#include <cstddef>
#include <cstdint>

// Opens arbitrary bytes as an AAF document, runs the whole composition walk in
// the parse front end's order, then the object model's typed accessors
// (visitModel) over the same document. Refused containers are expected;
// crashes, hangs and unbounded allocation are what the fuzzer looks for.
void fuzzObjectModel(const std::uint8_t* data, std::size_t size);
