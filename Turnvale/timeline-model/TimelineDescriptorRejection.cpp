#include "Turnvale/timeline-model/TimelineDescriptorRejection.h"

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

} // namespace turnvale
