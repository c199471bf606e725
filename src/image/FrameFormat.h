#pragma once
// The pixel format of a video stream's frames, and the conversion of pictures of another format
// into it, so that a build can take pictures of every format into one stream.

#include <cstdint>

#include "image/Dib.h"

struct FrameFormat {
    int bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t masks[3] = {}; // red, green, blue for 16-bit bit fields; else 0
};

// The format a stream made from this first frame has: palette frames (1, 4 and 8 bits) give a
// 24-bit stream, because a stream holds one colour table while every palette picture brings its
// own, and 32-bit bit fields give plain 32-bit B G R X, which every reader decodes (readers take
// compression 3 in a stream for 16-bit pixels). 16-bit frames keep their masks; 24- and plain
// 32-bit frames are the stream's format as they are.
FrameFormat StreamFormatFor(const BitmapInfoHeader& first, const std::uint8_t* colorTable);

// True when the picture's pixel rows already are in the format.
bool HasFrameFormat(const DibHandle& picture, const FrameFormat& format);

// A new picture of the same size in the format, or null when the format cannot hold the picture
// without loss or memory runs out. 24- and 32-bit targets take every picture (palette colours
// looked up, 16-bit levels widened, the fourth byte of 32-bit pixels dropped, bit fields
// applied); a 16-bit target takes only 16-bit pictures of other masks (5-6-5 into 5-5-5 drops
// the lowest bit of green).
DibHandle ConvertToFrameFormat(const DibHandle& picture, const FrameFormat& format);
