/*
 * Shared helpers for the extraction tests: scratch files, deterministic sample bytes,
 * little-endian reads, running programs such as ffmpeg, and an in-memory essence source. A typical
 * test makes samples with patternBytes, wraps them in a file under a TempDir, and compares what is
 * read back with those same samples. The functions are inline because more than one test file
 * includes them.
 */
#pragma once

#include "Turnvale/staging/EmbeddedEssenceSource.h"
#include "tests/support/OpAtomFile.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScratchFolder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace extractiontest {

using Bytes = std::vector<std::uint8_t>;

// A private scratch folder, removed with everything in it. Test thread only.
class TempDir : public testsupport::ScratchFolder {
public:
    TempDir() : ScratchFolder("turnvale-extraction") {}
};

// Creates missing parent folders, so a test can name a nested path directly, and truncates an
// existing file, so one path can be reused for contents of different lengths.
inline void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, since the iterators meet the end at once.
inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Needs at + 4 bytes in b, as operator[] does not check. Each byte is widened first because a byte
// promoted to int could overflow into the sign bit at << 24. Example: 80 BB 00 00 gives 0xBB80, or
// 48000.
inline std::uint32_t le32(const Bytes& b, std::size_t at)
{
    return std::uint32_t {b[at]} | (std::uint32_t {b[at + 1]} << 8) | (std::uint32_t {b[at + 2]} << 16)
        | (std::uint32_t {b[at + 3]} << 24);
}

inline std::uint16_t le16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Deterministic, non-repeating sample bytes.
inline Bytes patternBytes(std::size_t count, std::uint32_t seed = 1)
{
    Bytes out(count);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : out) {
        // Unsigned arithmetic wraps modulo 2^32, so the bytes are the same on every run. The top
        // byte is used because the low bits of such a generator repeat after short cycles.
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

using testsupport::MXFBuilder;
using testsupport::opAtomFile;
using testsupport::SoundDescriptor;

// Runs a program found on PATH with arguments (no shell); true on exit 0.
inline bool runProgram(const std::vector<std::string>& args) { return testsupport::runProgram(args).exitCode == 0; }

// Splits PATH at its colons and skips empty entries. For /usr/bin::/bin, start moves from 0 to 9
// to 10, and the entry after the last colon is still tested before the search gives up.
inline bool haveProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    const std::string all = path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = all.find(':', start);
        const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Writes `samples` (s24le mono, 48 kHz) through ffmpeg as an OP-Atom file.
inline bool makeOpAtomWithFfmpeg(const TempDir& dir, const Bytes& samples, const std::filesystem::path& out)
{
    const auto raw = dir / "input.s24le";
    writeFile(raw, samples);
    // Raw samples carry no header, so the format, rate and channel options must come before -i,
    // where they describe the input.
    return runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "s24le", "-ar", "48000",
        "-ac", "1", "-i", raw.string(), "-c:a", "pcm_s24le", "-f", "mxf_opatom", out.string()});
}

// An embedded-essence source over in-memory streams, by essence index.
class FakeEmbeddedSource final : public turnvale::EmbeddedEssenceSource {
public:
    std::map<std::int64_t, Bytes> streams;
    std::optional<std::string> throwText;       // every read throws this
    std::function<void()> onRead;               // called before each read
    std::vector<std::uint32_t> requestedCounts; // byte counts asked for

    std::vector<std::uint8_t> readEmbeddedEssence(const keelson::AAFDocumentToken&, std::int64_t essenceIndex,
        std::uint64_t offset, std::uint32_t byteCount) override
    {
        // The request is recorded even if the read then throws, and onRead may still change
        // throwText or streams for this very read.
        requestedCounts.push_back(byteCount);
        if (onRead) onRead();
        if (throwText) throw std::runtime_error(*throwText);
        const auto found = streams.find(essenceIndex);
        // Checking the offset first keeps size - offset from wrapping. With 10 bytes, offset 8 and
        // count 4, the read returns 2 bytes.
        if (found == streams.end() || byteCount == 0 || offset >= found->second.size()) return {};
        const auto begin = found->second.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto count = std::min<std::uint64_t>(byteCount, found->second.size() - offset);
        return Bytes(begin, begin + static_cast<std::ptrdiff_t>(count));
    }
    std::optional<std::uint64_t> embeddedEssenceSize(const keelson::AAFDocumentToken&, std::int64_t essenceIndex) override
    {
        const auto found = streams.find(essenceIndex);
        // An unknown index gives nullopt, which tells it from an empty stream of size 0; a read
        // returns no bytes for both.
        if (found == streams.end()) return std::nullopt;
        return found->second.size();
    }
};

} // namespace extractiontest
