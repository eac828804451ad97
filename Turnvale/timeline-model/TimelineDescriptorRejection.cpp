/*
 * Words a single rejected value as a line for the user, built from a subject, the field's text and
 * the value.
 */
#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"

#include <fmt/format.h>

namespace turnvale {

std::string_view TimelineDescriptorRejection::rawValue(Field field)
{
    switch (field) {
    case Field::sampleRate:
        return "sample rate";
    case Field::channelCount:
        return "channel count";
    case Field::sampleSize:
        return "sample size";
    case Field::frameRate:
        return "frame rate";
    case Field::startTimecode:
        return "start timecode";
    }
    return "";
}

std::string TimelineDescriptorRejection::message() const
{
    std::string subject;
    // The name wins over the index, so the timecode wording appears only when both are absent.
    if (essenceName)
        subject = "\u201C" + *essenceName + "\u201D"; // also for an empty name
    else if (!essenceIndex)
        subject = "the composition timecode";
    else
        subject = fmt::format("essence {}", *essenceIndex);
    // An empty optional never equals the text, so plain values fall through. This test must stay
    // ahead of the next one, which would otherwise print "sample rate missing" as if it were a
    // value.
    if (written == kMissingValueText)
        return fmt::format("{}: a missing {} is outside what this app can play", subject, rawValue(field));
    if (written)
        return fmt::format("{}: {} {} is outside what this app can play", subject, rawValue(field), *written);
    return fmt::format("{}: {} {} is outside what this app can play", subject, rawValue(field), value);
}

} // namespace turnvale
