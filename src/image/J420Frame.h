#pragma once
// Frames held as the JPEG family holds them: full-range Y Cb Cr (JFIF, BT.601 with the whole
// 0..255 range), the two colour planes at half the width and half the height (4:2:0).
//
// A build whose frames go to Motion JPEG can take a JPEG picture from its decoder to the
// encoder in this form: the picture's planes are resized as they are, and no colour conversion,
// chroma upsampling or downsampling happens on the way. In B G R frames each of those happens
// twice (once after decoding, once before encoding), and the resampler works on three full-size
// channels instead of one and two quarters.
//
// Such a frame is a DibHandle block with the usual 40-byte information header, compression
// kBiJ420, bit count 12, and no colour table; the planes follow the header, rows top-down, each
// plane packed without padding:
//
//   +-------------------+  40
//   | Y   W x H         |
//   +-------------------+  40 + W H
//   | Cb  W/2 x H/2     |
//   +-------------------+  40 + W H + W H / 4
//   | Cr  W/2 x H/2     |
//   +-------------------+
//
// A 2 x 2 frame is four Y samples "A B / C D" (top row first) and one Cb and one Cr sample for
// the four. W and H are even. The picture operations (FrameOps.h, Resample.h, ...) do not take
// these blocks: their layout check refuses the bit count, so they fail as for any picture they
// cannot read. Only the engine's plain picture lines make them, for a sink that says it encodes
// them (FrameSink::TakesJ420Frames); anything else gets J420ToBgr's copy.

#include <cstdint>

#include "image/Dib.h"

// 'J' '4' '2' '0' as a little-endian four-character code.
inline constexpr std::uint32_t kBiJ420 = 0x3032344Au;

struct J420Planes {
    int width = 0;
    int height = 0;
    std::uint8_t* y = nullptr;  // width x height
    std::uint8_t* cb = nullptr; // width / 2 x height / 2
    std::uint8_t* cr = nullptr; // width / 2 x height / 2
};

// True when `width` x `height` can be held as such a frame: both even, and the planes within
// the picture size limit.
bool J420SizeAllowed(std::int64_t width, std::int64_t height);
// The bytes of the three planes of a `width` x `height` frame (even sizes).
std::int64_t J420ImageSize(std::int64_t width, std::int64_t height);

// A new frame whose planes the caller fills in full; null for sizes J420SizeAllowed refuses or
// when the memory is not there.
DibHandle DibCreateJ420(int width, int height);

// True for a block made by DibCreateJ420 (header, size and bit count checked).
bool IsJ420(const DibHandle& dib);

// The planes of such a block; all null when IsJ420 is false.
J420Planes J420PlanesOf(DibHandle& dib);
// The same, for reading; the pointers must not be written through.
J420Planes J420PlanesOf(const DibHandle& dib);

// A new 32-bit B G R X picture of the frame (each colour sample used for its two by two
// pixels), as a JPEG decoder without smoothing gives it. For the preview and for a sink that
// does not take these frames. Null for a block that IsJ420 refuses or when memory runs out.
DibHandle J420ToBgr(const DibHandle& frame);
