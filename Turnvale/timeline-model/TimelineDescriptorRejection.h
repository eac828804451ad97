#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace turnvale {

// How a described value the file does not carry at all is told.
inline constexpr std::string_view kMissingValueText = "missing";

// One essence or timecode value outside what the application can play.
struct TimelineDescriptorRejection {
    enum class Field : std::uint8_t { sampleRate, channelCount, sampleSize, frameRate, startTimecode };

    // The field's text used in messages: "sample rate", "channel count",
    // "sample size", "frame rate", "start timecode".
    [[nodiscard]] static std::string_view rawValue(Field field);

    Field field = Field::sampleRate;
    std::int64_t value = 0;
    std::optional<std::int64_t> essenceIndex; // absent for the composition timecode
    std::optional<std::string> essenceName;
    // The value as the file writes it, where it is told so ("-1/1",
    // "missing"); none for the decimal `value`.
    std::optional<std::string> written = std::nullopt;

    // The one-line text for the user: the subject (the name in typographic
    // quotes, else "the composition timecode" or "essence N"), the field and
    // the value (as written where it is told so: "sample rate -1/1"; "a
    // missing sample rate" where the file does not carry it).
    [[nodiscard]] std::string message() const;

    bool operator==(const TimelineDescriptorRejection&) const = default;
};

} // namespace turnvale
