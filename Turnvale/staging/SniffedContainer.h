#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace turnvale {

// The container of an external media file, recognised from its first bytes.
struct SniffedContainer {
    enum class Kind { wav, aiff, mxfOpAtom, mxfOther, unknown };

    Kind kind = Kind::unknown;
    std::string hex; // unknown: the first (up to) 16 bytes as upper-case hex

    static SniffedContainer wav() { return {Kind::wav, {}}; }
    static SniffedContainer aiff() { return {Kind::aiff, {}}; }
    static SniffedContainer mxfOpAtom() { return {Kind::mxfOpAtom, {}}; }
    static SniffedContainer mxfOther() { return {Kind::mxfOther, {}}; }
    static SniffedContainer unknown(std::string hex) { return {Kind::unknown, std::move(hex)}; }

    bool operator==(const SniffedContainer&) const = default;
};

// Reads at most the first 256 bytes of the file and classifies them. Throws
// AudioPlaybackError::externalWAVUnreadable when the file cannot be opened or
// read. Any thread.
SniffedContainer sniffContainer(const std::string& path);

// The classification of a header (first match wins: RIFF/WAVE, FORM/AIFF or
// AIFC, MXF header partition pack, else unknown). Pure.
SniffedContainer classifyContainerHeader(std::span<const std::uint8_t> header);

// OP-Atom or another operational pattern, from the header partition pack.
SniffedContainer classifyMXFOperationalPattern(std::span<const std::uint8_t> header);

// One "%02X" text per byte.
std::vector<std::string> hexDumpPrefix(std::span<const std::uint8_t> bytes);

} // namespace turnvale
