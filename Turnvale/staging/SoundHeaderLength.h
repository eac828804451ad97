#pragma once

#include <cstdint>
#include <optional>

namespace turnvale {

// The frames per channel a sound file's own header declares, read from its
// chunk headers only: a WAVE (RIFF, RF64 or BW64) file's data chunk size over
// its block alignment, an AIFF or AIFC file's COMM frame count. A file cut
// short still declares what it held whole, so this is how a copy that lost
// its end is told from a file that is only short. None when the file is
// neither, or declares no length (a chunk missing or too short, a data size
// of 0 or 0xFFFFFFFF as a recorder leaves it before it finishes). Never
// throws; any thread.
std::optional<std::uint64_t> declaredSoundFrames(int fd);

} // namespace turnvale
