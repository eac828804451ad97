#pragma once

#include <cstddef>
#include <cstdint>

// Runs arbitrary bytes through every reader of WAVE files: the container
// sniffer, the writer's header reader and fmt summary, and the audio file
// layer (libsndfile) reading the samples. Refusals are expected; crashes,
// reads outside the data and unbounded work are what the fuzzer looks for.
void fuzzWav(const std::uint8_t* data, std::size_t size);
