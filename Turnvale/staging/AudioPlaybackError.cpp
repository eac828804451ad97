/*
 * Turns an error's payload into its message. std::visit picks the Describe overload for the
 * alternative held, so a new alternative in Payload does not compile until it has an overload
 * here.
 */
#include "Turnvale/staging/AudioPlaybackError.h"

namespace turnvale {

namespace {

struct Describe {
    std::string operator()(const AudioPlaybackError::BridgeFailed& c) const
    {
        return "LibAAF audio essence read failed: " + c.text;
    }
    std::string operator()(const AudioPlaybackError::UnsupportedPCMFormat& c) const
    {
        return "Unsupported PCM format for this proof: " + c.text;
    }
    std::string operator()(const AudioPlaybackError::ExternalWAVUnreadable& c) const
    {
        return "External WAV file is not readable at " + c.path + ": " + c.reason;
    }
    std::string operator()(const AudioPlaybackError::InvalidRequestedDuration&) const
    {
        return "The requested playback window has no positive sample duration.";
    }
    std::string operator()(const AudioPlaybackError::BufferCreationFailed&) const
    {
        // The interleaved buffer a multichannel read goes through could not be allocated.
        return "Could not create an audio sample buffer for the PCM data.";
    }
};

} // namespace

// The message is built once, from payload_ and not from the parameter, which has been moved from
// by then. what() can therefore hand it out without allocating.
AudioPlaybackError::AudioPlaybackError(Payload payload)
    : payload_(std::move(payload)), description_(std::visit(Describe{}, payload_))
{
}

} // namespace turnvale
