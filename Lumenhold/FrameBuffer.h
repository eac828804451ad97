#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumenhold {

// How the picture's YCbCr values are to be read (the colour attachments).
enum class YCbCrMatrix { bt601, bt709, bt2020 };
enum class ColorPrimaries { bt709, ebu3213, smpteC, bt2020 };
enum class TransferFunction { bt709, smpteST2084PQ, bt2100HLG };

struct FrameColorInfo {
    YCbCrMatrix matrix = YCbCrMatrix::bt709;
    ColorPrimaries primaries = ColorPrimaries::bt709;
    TransferFunction transfer = TransferFunction::bt709;
    bool operator==(const FrameColorInfo&) const = default;
};

// One picture as packed 4:2:2 YCbCr, byte order U Y V Y, limited range.
// Written by one decode at a time, then read only; lives in a FrameBufferPool.
struct FrameBuffer {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<uint8_t> bytes;
    FrameColorInfo color;

    uint8_t* row(int y) { return bytes.data() + static_cast<std::ptrdiff_t>(y) * bytesPerRow; }
    const uint8_t* row(int y) const { return bytes.data() + static_cast<std::ptrdiff_t>(y) * bytesPerRow; }
};

using FrameBufferRef = std::shared_ptr<FrameBuffer>;

} // namespace lumenhold
