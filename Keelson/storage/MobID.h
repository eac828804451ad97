#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keelson {

// The 32-byte mob identifier (SMPTE UMID in AAF storage order). Immutable
// value; any thread.
class MobID final {
public:
    // All zero bytes.
    MobID() = default;
    // Exactly 32 bytes (a slice is read from its own start); otherwise throws
    // AAFPropertyError badLength (expected 32, kind "MobID").
    explicit MobID(std::span<const std::uint8_t> bytes);

    const std::array<std::uint8_t, 32>& bytesLE() const { return bytesLE_; }
    // "urn:smpte:umid:" and eight dotted groups of 8 lower-case digits (86
    // characters); the material number is shown as a label when it is one.
    std::string description() const;
    // canonicalMobIDHex(description()), written directly: the 64 digits of
    // the description without its prefix and dots.
    std::string canonicalHex() const;
    // The same 64 digits into `out`, no allocation.
    void writeCanonicalHex(char* out) const;

    bool operator==(const MobID&) const = default;

private:
    std::array<std::uint8_t, 32> bytesLE_{};
};

// The canonical 64-digit lower-case form of a mob id text: one leading
// "urn:smpte:umid:", "urn:x-aaf:mobid:" or "urn:smpte:" (any case) stripped,
// every "0x"/"0X" pair dropped, hexadecimal digits kept (lower-cased), all else
// skipped. None unless exactly 64 digits remain.
std::optional<std::string> canonicalMobIDHex(std::optional<std::string_view> text);

} // namespace keelson

template <>
struct std::hash<keelson::MobID> {
    // Mobs of one file share their label and often their instance bytes:
    // all four words are mixed, cheaper than hashing the bytes one by one.
    std::size_t operator()(const keelson::MobID& m) const noexcept {
        std::uint64_t words[4];
        std::memcpy(words, m.bytesLE().data(), sizeof words);
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        for (const std::uint64_t word : words) {
            h = (h ^ word) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        return static_cast<std::size_t>(h);
    }
};
