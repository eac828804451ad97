#pragma once

#include <cstdint>
#include <exception>

namespace keelson {

// Why a DNxHD/DNxHR frame header could not be used. Compared by case and payload.
class DNXFrameError : public std::exception {
public:
    enum class Case { headerTooShort, unknownPrefix, unknownBitDepth, unsupported444 };

    static DNXFrameError headerTooShort(std::int64_t got) { return {Case::headerTooShort, got, 0}; }
    static DNXFrameError unknownPrefix(std::uint64_t prefix) { return {Case::unknownPrefix, 0, prefix}; }
    static DNXFrameError unknownBitDepth(std::int64_t code) { return {Case::unknownBitDepth, code, 0}; }
    static DNXFrameError unsupported444() { return {Case::unsupported444, 0, 0}; }

    Case kind() const noexcept { return kind_; }
    // headerTooShort: the byte count given; unknownBitDepth: the bit-depth code.
    std::int64_t value() const noexcept { return value_; }
    // unknownPrefix: the 48-bit prefix read (0 when raised by the frame scan).
    std::uint64_t prefix() const noexcept { return prefix_; }

    const char* what() const noexcept override {
        switch (kind_) {
        case Case::headerTooShort: return "DNx header too short";
        case Case::unknownPrefix: return "unknown DNx header prefix";
        case Case::unknownBitDepth: return "unknown DNx bit depth";
        case Case::unsupported444: return "unsupported DNx 4:4:4 sampling";
        }
        return "DNx frame error";
    }

    bool operator==(const DNXFrameError& other) const noexcept {
        return kind_ == other.kind_ && value_ == other.value_ && prefix_ == other.prefix_;
    }

private:
    DNXFrameError(Case kind, std::int64_t value, std::uint64_t prefix) noexcept
        : kind_(kind), value_(value), prefix_(prefix) {}

    Case kind_;
    std::int64_t value_;
    std::uint64_t prefix_;
};

} // namespace keelson
