#pragma once
// Decoding a picture smaller than it is stored when it is going to be shrunk anyway.
//
// A JPEG decoder can put out a picture at M/8 of its size (M = 1 to 8) for a fraction of the
// work of a full decode: it drops the high frequencies in the inverse DCT itself, and converts
// and stores only the pixels that are left. A picture that the build shrinks to its frame can
// therefore be decoded at the smallest such scale that still leaves it at least twice the size it
// is shrunk to, and then resampled as before. The resampler then still averages at least two
// by two decoded pixels into each frame pixel, so what the smaller decode leaves out is almost
// all detail that the averaging would have removed too; the frames differ from those of a full
// decode by a little rounding, not visibly: above 40 dB PSNR on photographs brought to video
// frame sizes. Frames of thumbnail size, a hundred pixels or so across, come to about 38 dB: each
// of their pixels averages so much detail that where the decoded pixels straddle its edges counts.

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
// `width` x `height` picture, as it stands upright, going into `target`: the smallest M from 1
// to 8 whose decoded size is at least twice the resized size on both axes. 8 (the full size) for
// no target, an empty picture, or a picture that is not made smaller.
int ShrinkScaleEighths(int width, int height, const ShrinkTarget& target);

// The size of one axis decoded at M/8: ceil(size x M / 8), as the decoder computes it.
int ScaledBy8(int size, int eighths);
