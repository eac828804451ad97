/*
 * Builds the message of an error once, when the error is constructed, by visiting its payload.
 */
#include "Keelson/storage/CFBError.h"

#include <fmt/format.h>

#include "Keelson/storage/Overloaded.h"

namespace keelson {

namespace {

std::string describe(const CFBError::Payload& payload) {
    using E = CFBError;
    // No handler is generic, so a new Payload alternative does not compile until it gets its own
    // message here.
    return std::visit(
        Overloaded{
            [](const E::IoError& e) { return "CFB I/O error: " + e.message; },
            [](const E::InvalidMagic& e) {
                // The bytes are numbers to the formatter and print in decimal: 0xD0 appears as
                // 208.
                return fmt::format("Invalid CFB magic: [{}]", fmt::join(e.found, ", "));
            },
            [](const E::UnsupportedSectorSize& e) { return fmt::format("Unsupported sector size: {}", e.size); },
            [](const E::UnsupportedMiniSectorSize& e) {
                return fmt::format("Unsupported mini sector size: {}", e.size);
            },
            [](const E::UnsupportedByteOrder& e) { return fmt::format("Unsupported byte order: 0x{:04X}", e.value); },
            [](const E::CyclicChain& e) { return fmt::format("Cyclic {} chain starting at {}", e.name, e.startSID); },
            [](const E::MaxDepthExceeded& e) { return "Max depth exceeded: " + e.message; },
            [](const E::Corrupt& e) { return "Corrupt CFB: " + e.message; },
            [](const E::NotFound& e) { return "Path not found: " + e.path; },
            [](const E::NotAStream& e) { return "Not a stream: " + e.path; },
            [](const E::NotAStorage& e) { return "Not a storage: " + e.path; },
        },
        payload);
}

} // namespace

// Reads payload_, not the parameter, whose contents have been moved out by then. Formatting may
// allocate, so constructing an error can itself throw.
CFBError::CFBError(Payload payload) : payload_(std::move(payload)), description_(describe(payload_)) {}

} // namespace keelson
