#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes through the parser front end: inspect (the parse and
// the explanation of its failure), and for a readable file the essence reads
// staging makes. Failures are expected outcomes;
// crashes, hangs, unbounded allocation and a throwing inspect are what the
// fuzzer looks for.
void fuzzParse(const std::uint8_t* data, std::size_t size);
