#pragma once
// Whole-picture operations that reshape pictures on their way into AVI frames. Every picture made
// here comes from DibCreate; as every operation on pictures (see Dib.h), each one only reads its
// inputs and returns a new picture, or null.

#include "image/DibHandle.h"

// A new picture with the rows in reverse order (top becomes bottom); colour table or bit-field
// masks are kept. Null for a null picture or one compressed other than with bit fields.
DibHandle FlipVertical(const DibHandle& picture);

// A new picture with the left and right halves (width / 2 pixels each) of every row exchanged;
// for an odd width the last pixel stays. Null for a picture narrower than 2 pixels or one
// compressed other than with bit fields.
DibHandle SwapHalves(const DibHandle& picture);

// The window of a stereo cut: x and y of its top-left corner in the left half, its width w, and
// the extra horizontal shift d of the right eye's window.
struct StereoWindow {
    int x = 0;
    int y = 0;
    int w = 0;
    int d = 0;
};

// Cuts a w-wide window out of each half of a side-by-side picture and sets the two side by side in
// a new 32-bit picture of 2w x dh, dh chosen so that the result has the frame's aspect ratio.
// Null when the window (all of x, y and w 0, or w below 1) or the frame size is not set, or the
// cut cannot be made.
DibHandle CutStereoWindow(const DibHandle& picture, const StereoWindow& window, int frameWidth,
                          int frameHeight);

// Each channel = (current x (255 - weight) + previous x weight) / 256, clamped to 0..255. Both
// pictures must have the same width, height and bit count (8, 16, 24 or 32; compression 0). An
// 8-bit blend keeps the current picture's colour table, each pixel taking the entry nearest to the
// blended colour. Null when the pictures do not match.
DibHandle BlendFrames(const DibHandle& previous, const DibHandle& current, int weight);

// A new 24-bit picture of a 32-bit uncompressed one (the fourth byte dropped); null otherwise.
DibHandle ConvertTo24Bit(const DibHandle& picture);
