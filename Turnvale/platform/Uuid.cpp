/*
 * Fills 16 bytes from the kernel's random source, then stamps the version and variant bits over
 * them. Text and hash are both computed straight from those bytes.
 */
#include "Turnvale/platform/Uuid.h"

#include <cstring>
#include <random>
#include <sys/random.h>

namespace turnvale {

Uuid Uuid::random()
{
    Uuid uuid;
    std::size_t filled = 0;
    while (filled < uuid.bytes.size()) {
        const ssize_t n = ::getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
        if (n <= 0)
            break;
        // getrandom may return fewer bytes than asked, so the next call continues after them.
        filled += static_cast<std::size_t>(n);
    }
    if (filled < uuid.bytes.size()) {
        // getrandom cannot fail on a running Linux system; stay correct anyway.
        std::random_device device;
        for (auto& byte : uuid.bytes)
            byte = static_cast<std::uint8_t>(device());
    }
    // Keeps the low four bits and forces the high ones: 0xAB becomes 0x4B. Below, 0xFF becomes
    // 0xBF.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::string Uuid::text() const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Four dashes and 32 digits make the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0F]);
    }
    return out;
}

std::size_t UuidHash::operator()(const Uuid& uuid) const noexcept
{
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, uuid.bytes.data(), 8);
    std::memcpy(&b, uuid.bytes.data() + 8, 8);
    // Multiplying one half keeps equal halves from cancelling to zero, as a plain XOR would.
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}

} // namespace turnvale
