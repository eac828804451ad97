/*
 * Carries the end of an open as a kind plus the values that kind uses. The static makers fill the
 * fields by position and leave those of other kinds at zero, empty or null.
 */
#pragma once

#include "Turnvale/opening/UserFacingFailure.h"

#include <cstdint>
#include <optional>
#include <string>

namespace turnvale {

// How the last open ended, published with a serial number. Plain value.
struct OpenOutcome {
    enum class Kind { opened, declined, loadFailed, unsupportedExtension, cancelled };

    Kind kind = Kind::cancelled;
    std::int64_t activeTrackCount = 0;        // opened
    std::string message;                      // declined, loadFailed
    std::optional<UserFacingFailure> failure; // declined

    // Brace initialization goes by declaration order, so moving a field means changing these
    // makers too.
    static OpenOutcome opened(std::int64_t tracks) { return {Kind::opened, tracks, {}, std::nullopt}; }
    static OpenOutcome declined(std::string message, std::optional<UserFacingFailure> failure)
    {
        return {Kind::declined, 0, std::move(message), std::move(failure)};
    }
    static OpenOutcome loadFailed(std::string message) { return {Kind::loadFailed, 0, std::move(message), std::nullopt}; }
    static OpenOutcome unsupportedExtension() { return {Kind::unsupportedExtension, 0, {}, std::nullopt}; }
    static OpenOutcome cancelled() { return {Kind::cancelled, 0, {}, std::nullopt}; }

    // Compares the message and failure too, so two declines with different texts are unequal.
    bool operator==(const OpenOutcome&) const = default;
};

} // namespace turnvale
