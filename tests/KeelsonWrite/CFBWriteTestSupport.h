/*
 * Helpers shared by the writer tests: a scratch folder, raw access to the bytes of a written file,
 * repeatable test data and a way to capture an expected error. The byte readers work on the vector
 * that readFile returns.
 */
#pragma once

#include "KeelsonWrite/CFBWriteError.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cfbwritetest {

// A private folder for one test's output files, removed with everything in it.
class TempDir : public testsupport::ScratchFolder {
public:
    TempDir() : ScratchFolder("cfbwrite-test") {}
    std::filesystem::path file(const std::string& name) const { return path() / name; }
};

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian, lowest byte first. at() throws std::out_of_range when the four bytes run past the
// end.
inline std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes.at(offset)) | (static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8)
        | (static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16) | (static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24);
}

inline std::uint16_t u16At(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// Deterministic contents that differ per stream and per position.
inline std::vector<std::uint8_t> patternBytes(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    // An xorshift state of zero would stay zero forever; the added 1 gives seed 0 a starting state
    // of 1.
    std::uint32_t x = seed * 2654435761u + 1u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// Runs `action` and returns the CFBWriteError it throws; fails the test otherwise.
template <typename Action>
keelsonwrite::CFBWriteError expectCFBWriteError(Action&& action)
{
    try {
        action();
    } catch (const keelsonwrite::CFBWriteError& error) {
        return error;
    }
    ADD_FAILURE() << "no CFBWriteError thrown";
    // ADD_FAILURE does not leave the function, so some error must still be returned for the caller
    // to inspect.
    return keelsonwrite::CFBWriteError::cancelled();
}

} // namespace cfbwritetest
