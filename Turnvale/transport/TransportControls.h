#pragma once

#include "Turnvale/transport/TransportButtonChrome.h"

#include <array>
#include <string>

namespace turnvale {

// The flags the main window hands the transport row.
struct TransportControlsState {
    bool isPlaying = false;
    bool canPlay = false;
    bool canSeek = false;
    bool loopEnabled = false;
};

enum class TransportAction { returnToZero, rewind, fastForward, goToEnd, stop, play };

// One button of the row, as drawn and described.
struct TransportButtonFace {
    TransportAction action = TransportAction::play;
    std::string symbol;        // the glyph's name
    bool showsLoopMark = false; // play only: the glyph over a loop arrow
    bool enabled = false;
    TransportButtonStyle style;
    std::string accessibilityLabel;
    std::string accessibilityValue;
    std::string help;
};

inline constexpr const char* openAAFFirstSuffix = " — open an AAF first";

std::array<TransportButtonFace, 6> transportButtonFaces(const TransportControlsState& state);

} // namespace turnvale
