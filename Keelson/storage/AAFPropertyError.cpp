/*
 * Gives each property error its text once, at construction, so that what() can later return a
 * stored string without formatting or allocating.
 */
#include "Keelson/storage/AAFPropertyError.h"

#include <fmt/format.h>

#include "Keelson/storage/Overloaded.h"

namespace keelson {

namespace {

std::string describe(const AAFPropertyError::Payload& payload) {
    using E = AAFPropertyError;
    // There is no catch-all handler, so a new payload alternative fails to compile until it gets a
    // text here. BadLength with 16, 12 and "AUID" reads "AUID: expected 16 bytes, got 12".
    return std::visit(
        Overloaded{
            [](const E::TruncatedStream& e) {
                return fmt::format("property stream truncated: needed {} bytes, have {}", e.needed, e.available);
            },
            [](const E::BadPropertyHeader& e) {
                return fmt::format("property stream has unexpected byte_order=0x{:x}; only little-endian (0x4c) is supported",
                                   e.byteOrder);
            },
            [](const E::BadLength& e) { return fmt::format("{}: expected {} bytes, got {}", e.kind, e.expected, e.got); },
            [](const E::InvalidHex& e) { return "invalid AUID hex: " + e.text; },
            [](const E::UnknownFormat& e) { return fmt::format("unknown property storage format byte 0x{:x}", e.code); },
            [](const E::UnsupportedStreamPath& e) { return "stream not found or not readable: " + e.path; },
        },
        payload);
}

} // namespace

// The text is made from the payload_ member because the parameter has already been moved from.
AAFPropertyError::AAFPropertyError(Payload payload) : payload_(std::move(payload)), description_(describe(payload_)) {}

} // namespace keelson
