#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes through the parser front end as the application does:
// parse, and when that throws, inspect. Failures are expected outcomes;
// crashes, hangs, unbounded allocation and a throwing inspect are what the
// fuzzer looks for.
void fuzzParse(const std::uint8_t* data, std::size_t size);
