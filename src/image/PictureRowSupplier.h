#pragma once
// The rows of a picture that is never held whole (a JPEG picture as it is decoded), handed to an
// operation that makes its own picture of them as they come: the resampler (ResizeRowsToFrame)
// and the stereo conversion (StereoConvertRows).

#include <cstdint>

// Top row first, one at a time.
class PictureRowSupplier {
  public:
    // Puts the next row, `width` pixels of blue, green, red, into `bgr`. False when there is none
    // to be had (the decoder failed); no further row is asked for then.
    virtual bool NextRow(std::uint8_t* bgr) = 0;

  protected:
    ~PictureRowSupplier() = default;
};
