#pragma once

#include "Lumenhold/FrameBuffer.h"

#include <cstdint>

struct SwsContext;

namespace lumenhold {

// Turns UYVY pictures into 32-bit RGB (0xffRRGGBB words in native byte
// order, the layout of QImage::Format_RGB32), reading the YCbCr values with
// the picture's own matrix, limited range in, full range out, scaled to the
// size asked for in the same pass (a 1080p picture shown in a 640-point window
// costs a ninth of converting it whole). The scaler is cached across pictures
// of one geometry and matrix. One thread at a time.
class PictureConverter {
public:
    PictureConverter() = default;
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // `destination` holds picture.height rows of `bytesPerRow` bytes, at least
    // 4 x width each. False when the picture cannot be converted.
    bool convert(const FrameBuffer& picture, uint8_t* destination, int bytesPerRow);
    // The same at width x height: `destination` holds `height` rows of
    // `bytesPerRow` bytes, at least 4 x `width` each.
    bool convert(const FrameBuffer& picture, uint8_t* destination, int bytesPerRow, int width, int height);

private:
    SwsContext* scaler_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int toWidth_ = 0;
    int toHeight_ = 0;
    YCbCrMatrix matrix_ = YCbCrMatrix::bt709;
};

} // namespace lumenhold
