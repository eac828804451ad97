/*
 * Turns a UYVY picture into 32-bit RGB with libswscale, scaling it bilinearly when the wanted size
 * differs. The scaler is kept between calls and set up again when a size or the colour matrix
 * changes. Because of that shared state, one converter must not be used by two threads at once.
 */
#include "Lumenhold/PictureConverter.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace lumenhold {

namespace {

int swscaleColorspace(YCbCrMatrix matrix)
{
    switch (matrix) {
    case YCbCrMatrix::bt601: return SWS_CS_ITU601;
    case YCbCrMatrix::bt709: return SWS_CS_ITU709;
    case YCbCrMatrix::bt2020: return SWS_CS_BT2020;
    }
    return SWS_CS_ITU709;
}

} // namespace

PictureConverter::~PictureConverter() { sws_freeContext(scaler_); }

bool PictureConverter::convert(const FrameBuffer& picture, uint8_t* destination, int bytesPerRow)
{
    return convert(picture, destination, bytesPerRow, picture.width, picture.height);
}

bool PictureConverter::convert(const FrameBuffer& picture, uint8_t* destination, int bytesPerRow, int width, int height)
{
    // Four bytes per pixel: a width of 1920 needs rows of at least 7680 bytes, and the 64-bit
    // product cannot overflow. A source buffer that is too short is refused, since sws_scale would
    // read past its end.
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0 || destination == nullptr
        || static_cast<int64_t>(bytesPerRow) < 4 * static_cast<int64_t>(width)
        || picture.bytes.size()
            < static_cast<std::size_t>(picture.bytesPerRow) * static_cast<std::size_t>(picture.height))
        return false;
    if (scaler_ == nullptr || picture.width != width_ || picture.height != height_ || width != toWidth_
        || height != toHeight_ || picture.color.matrix != matrix_) {
        // Takes over the old scaler, reusing or freeing it, so the returned pointer must replace
        // it, null included.
        scaler_ = sws_getCachedContext(scaler_, picture.width, picture.height, AV_PIX_FMT_UYVY422, width, height,
            AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) {
            width_ = 0;
            height_ = 0;
            return false;
        }
        width_ = picture.width;
        height_ = picture.height;
        toWidth_ = width;
        toHeight_ = height;
        matrix_ = picture.color.matrix;
        const int* coefficients = sws_getCoefficients(swscaleColorspace(matrix_));
        // Source range 0 is limited video range and destination range 1 is full. Brightness stays
        // 0, and 1 << 16 is 1.0 in 16.16 fixed point for contrast and saturation.
        sws_setColorspaceDetails(scaler_, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    const uint8_t* sourcePlanes[4] = {picture.bytes.data(), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {picture.bytesPerRow, 0, 0, 0};
    uint8_t* destinationPlanes[4] = {destination, nullptr, nullptr, nullptr};
    const int destinationStrides[4] = {bytesPerRow, 0, 0, 0};
    sws_scale(scaler_, sourcePlanes, sourceStrides, 0, picture.height, destinationPlanes, destinationStrides);
    return true;
}

} // namespace lumenhold
