#pragma once
// Decoding a picture smaller than it is stored when it is going to be shrunk anyway.
//
// A JPEG decoder can put out a picture at a fraction of its size for less work than a full
// decode: it drops the high frequencies in the inverse DCT itself, and converts and stores only
// the pixels that are left. A picture that the build shrinks to its frame can therefore be
// decoded smaller and then resampled as before.
//
// Only 1/8, 2/8 and 4/8 are used. The decoder here (libjpeg-turbo) has vectorised inverse DCTs
// for those and for the full size only; its other M/8 scales run in plain C and, measured on a
// 6000 x 4000 photograph, cost about as much as a full decode (5/8, 6/8) or far more (7/8, twice
// the time), so they save nothing. A 4/8 decode of that photograph takes about 80 % of the time
// of a full one and leaves a quarter of the pixels to convert, store and resample.
//
// The decoded picture stays at least kShrinkMargin times the size it is shrunk to, so the
// resampler still averages more than one decoded pixel into each frame pixel in each direction.
// What the smaller decode leaves out is then detail that the averaging would have removed too:
// the frames differ from those of a full decode by a little rounding, not visibly, above 40 dB
// PSNR on photographs brought to video frame sizes. Frames of thumbnail size, a hundred pixels or
// so across, come to about 38 dB: each of their pixels averages so much detail that where the
// decoded pixels straddle its edges counts.

// How much larger than its resized size a picture is decoded, at least, on each axis.
inline constexpr double kShrinkMargin = 1.5;

// The box a picture is going to be resized into. A zero width or height means that the picture
// is used at its own size, so it is read in full.
struct ShrinkTarget {
    int width = 0;
    int height = 0;
    // True when the picture keeps its aspect inside the box (fit, letterbox): it is then scaled
    // by the smaller of the two ratios. False when each axis is stretched to the box on its own.
    bool keepAspect = true;
};

// The scale M (the picture decoded at M/8 of its size, rounded up as the decoder rounds) for a
// `width` x `height` picture, as it stands upright, going into `target`: the smallest of 1, 2
// and 4 that divides both sides exactly and whose decoded size is at least kShrinkMargin times the
// resized size on both axes. 8 (the full size) when none is, for no target, for an empty picture,
// or a picture not made smaller.
int ShrinkScaleEighths(int width, int height, const ShrinkTarget& target);

// True when a `width` x `height` picture, as it stands upright, is made at least kShrinkMargin
// times smaller on both axes in `target`. Such a picture, when it is decoded at its full size, is
// decoded with the faster, slightly less exact inverse DCT (libjpeg-turbo's JDCT_IFAST), about
// 10 % less decoding time: the resampler averages its rounding away (58 dB against the accurate
// one for a 1080p test pattern letterboxed into 720p, 45 dB for a grainy photograph).
bool ShrunkByMargin(int width, int height, const ShrinkTarget& target);

// The size of one axis decoded at M/8: ceil(size x M / 8), as the decoder computes it.
int ScaledBy8(int size, int eighths);
