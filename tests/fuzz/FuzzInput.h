#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The input bytes as a file path, the way the application opens files: one
// memory-backed file for the whole run whose content each call replaces.
std::string fuzzInputPath(const std::uint8_t* data, std::size_t size);
