#pragma once

#include "Keelson/model/PlayableSoundFormat.h"

namespace turnvale {

// One set of bounds for the application and the writer: the library's.
using keelson::isPlayableSampleRate;
using keelson::kHighestPlayableSampleRateHz;
using keelson::kLowestPlayableSampleRateHz;

} // namespace turnvale
