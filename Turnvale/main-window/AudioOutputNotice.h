#pragma once

#include "Turnvale/platform/Uuid.h"

#include <optional>
#include <string>

namespace turnvale {

// What the audio-output toast tells: the output moved to another device (its
// name when known; whether running playback was paused), it is still coming up
// (the sound server has not answered yet), or there is none.
// A fresh id per notice. Value.
struct AudioOutputNotice {
    struct Kind {
        enum class Case { changed, comingUp, noOutput };
        Case kind = Case::noOutput;
        std::optional<std::string> deviceName; // changed
        bool pausedPlayback = false;           // changed
        bool operator==(const Kind& other) const;

        static Kind changed(std::optional<std::string> deviceName, bool pausedPlayback)
        {
            return Kind{Case::changed, std::move(deviceName), pausedPlayback};
        }
        static Kind noOutput() { return Kind{}; }
        static Kind comingUp() { return Kind{Case::comingUp, std::nullopt, false}; }
        // An output that did not start: still coming up, or none.
        static Kind notStarted(bool outputComingUp) { return outputComingUp ? comingUp() : noOutput(); }
    };

    Uuid id = Uuid::random();
    Kind kind;

    static AudioOutputNotice make(Kind kind) { return AudioOutputNotice{Uuid::random(), std::move(kind)}; }
    bool operator==(const AudioOutputNotice&) const = default;

    // "headphones" for names holding headphone, airpods or beats (any case),
    // "hifispeaker.fill" for other changes and an output coming up,
    // "speaker.slash.fill" without output.
    std::string iconName() const;
    std::string title() const;
    std::string hint() const;
    // title + ". " + hint: the toast's accessibility label.
    std::string message() const;
    // A missing output, or one coming up, stays until dismissed or replaced (the
    // output that comes up tells a change); a change goes after this long.
    bool dismissesAutomatically() const { return kind.kind == Kind::Case::changed; }
    static constexpr double autoDismissSeconds = 6.0;
};

} // namespace turnvale
