#pragma once

#include "Turnvale/staging/EmbeddedEssenceSource.h"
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

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// Builds MXF files one KLV triplet at a time: just the keys and descriptor
// items that an OP-Atom sound reader looks at.
class MXFBuilder {
public:
    using Key = std::array<std::uint8_t, 16>;

    static constexpr Key headerPartitionKey {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01,
        0x01, 0x02, 0x04, 0x00};
    static constexpr Key footerPartitionKey {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01,
        0x01, 0x04, 0x04, 0x00};
    // A wave audio descriptor's key: local set prefix, 2-byte tags and lengths.
    static constexpr Key descriptorKey {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01, 0x01, 0x01,
        0x01, 0x48, 0x00};
    // Generic container sound element (item type 0x16), clip-wrapped.
    static constexpr Key soundKey {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01,
        0x01, 0x01};

    MXFBuilder& klv(const Key& key, const Bytes& value)
    {
        bytes.insert(bytes.end(), key.begin(), key.end());
        bytes.push_back(0x84); // 4-byte BER long form
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value.size() >> shift));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    MXFBuilder& raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    static Bytes keyPrefix(const Key& key, std::size_t count) { return Bytes(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(count)); }

    static void item(Bytes& set, std::uint16_t tag, std::uint64_t value, int width)
    {
        set.push_back(static_cast<std::uint8_t>(tag >> 8));
        set.push_back(static_cast<std::uint8_t>(tag));
        set.push_back(0);
        set.push_back(static_cast<std::uint8_t>(width));
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) set.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    static void rational(Bytes& set, std::uint16_t tag, std::uint32_t num, std::uint32_t den)
    {
        item(set, tag, (std::uint64_t {num} << 32) | den, 8);
    }

    Bytes bytes;
};

// Descriptor items of an OP-Atom sound file; absent fields are left out.
struct SoundDescriptor {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> audioRate = std::pair {48000u, 1u};
    std::optional<std::pair<std::uint32_t, std::uint32_t>> editRate;
    std::optional<std::uint32_t> channels = 1;
    std::optional<std::uint32_t> bits = 24;
    std::optional<std::uint64_t> containerDuration;

    Bytes setValue() const
    {
        Bytes set;
        if (editRate) MXFBuilder::rational(set, 0x3001, editRate->first, editRate->second);
        if (containerDuration) MXFBuilder::item(set, 0x3002, *containerDuration, 8);
        if (audioRate) MXFBuilder::rational(set, 0x3D03, audioRate->first, audioRate->second);
        if (channels) MXFBuilder::item(set, 0x3D07, *channels, 4);
        if (bits) MXFBuilder::item(set, 0x3D01, *bits, 4);
        return set;
    }
};

// Header partition, descriptor, one sound element, footer partition.
inline Bytes opAtomFile(const SoundDescriptor& descriptor, const Bytes& samples)
{
    MXFBuilder b;
    b.klv(MXFBuilder::headerPartitionKey, Bytes(88, 0))
        .klv(MXFBuilder::descriptorKey, descriptor.setValue())
        .klv(MXFBuilder::soundKey, samples)
        .klv(MXFBuilder::footerPartitionKey, Bytes(88, 0));
    return b.bytes;
}

// Runs a program found on PATH with arguments (no shell); true on exit 0.
inline bool runProgram(const std::vector<std::string>& args) { return testsupport::runProgram(args).exitCode == 0; }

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
        requestedCounts.push_back(byteCount);
        if (onRead) onRead();
        if (throwText) throw std::runtime_error(*throwText);
        const auto found = streams.find(essenceIndex);
        if (found == streams.end() || byteCount == 0 || offset >= found->second.size()) return {};
        const auto begin = found->second.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto count = std::min<std::uint64_t>(byteCount, found->second.size() - offset);
        return Bytes(begin, begin + static_cast<std::ptrdiff_t>(count));
    }
    std::optional<std::uint64_t> embeddedEssenceSize(const keelson::AAFDocumentToken&, std::int64_t essenceIndex) override
    {
        const auto found = streams.find(essenceIndex);
        if (found == streams.end()) return std::nullopt;
        return found->second.size();
    }
};

} // namespace extractiontest
