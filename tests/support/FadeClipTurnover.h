#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A Pro Tools turnover at 48000/1 with one sound track, laid out as Pro Tools
// writes a crossfade: clip A plays the "dialog" source's frames [0, cut), a fade
// clip whose media is named `fadeName` lasts `fade` frames (it holds the
// crossfade's render), then clip B plays the same source from cut + fade on for
// `tail` frames. The two sources are linked 16-bit mono PCM (source mobs with a
// descriptor and no media). Test thread only.
struct FadeClipTurnover {
    std::int64_t cut = 4800;
    std::int64_t fade = 4800;
    std::int64_t tail = 4800;
    std::string fadeName = "Fade ";
    std::string company = "Digidesign, Inc.";
    std::string product = "ProTools";

    // The compound file's bytes.
    std::vector<std::uint8_t> build() const;
};

} // namespace testsupport
