#pragma once
// The planes of a Y Cb Cr picture as a decoder hands them over.

#include <cstdint>

// The size of one plane, in samples. Each plane covers the whole picture, at whatever size the
// decoder gives it (4:2:0 colour planes are half the luma size each way).
struct PlaneSize {
    int width = 0;
    int height = 0;
};

// The rows of a Y Cb Cr picture's planes (0 Y, 1 Cb, 2 Cr) as a decoder hands them out, a band
// at a time.
class PlaneRowSupplier {
  public:
    // Row y of `plane`, asked for in rising order per plane; rows of that plane below `keepFrom`
    // are not asked for again and may be dropped. Null when the row cannot be had (the decoder
    // failed); no further row is asked for then.
    virtual const std::uint8_t* Row(int plane, int y, int keepFrom) = 0;

  protected:
    ~PlaneRowSupplier() = default;
};
