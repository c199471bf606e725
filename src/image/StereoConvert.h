#pragma once
// Turning a side-by-side stereo picture (left half: left eye, unless the transpose flag says the
// halves are crossed) into one picture of half the width: anaglyphs, interlaces, left view only.

#include "image/DibHandle.h"
#include "image/FrameOptions.h"
#include "image/PictureRowSupplier.h"

// The conversion modes. The values are those of the list file's `convert` command.
enum StereoMode : int {
    kStereoRedGreenGrey = 0,
    kStereoRedBlueGrey = 1,
    kStereoRedCyan = 2,
    kStereoRowInterlace = 3,
    kStereoRedCyanGrey = 5,
    kStereoAmberBlue = 6,
    kStereoRedBlueRightRed = 7,
    kStereoColumnInterlace = 8,
    kStereoRedCyanAdjusted = 10,
    kStereoGreenMagenta = 11,
    kStereoLeastSquares = 12,
    kStereoColumnAlternating = 14,
    kStereoLeastSquaresGreen = 15,
    kStereoAmberBlueAdjusted = 16,
    kStereoLeftOnly = 19,
};

// A new picture of width W / 2 and the source's height: 24-bit for 8-bit input, otherwise the
// source's bit count (16, 24 or 32). Modes without a definition give a black picture. Null for a
// null source, fewer than 8 bits per pixel, compression other than 0, or a width below 2.
DibHandle StereoConvert(const DibHandle& source, int mode, const FrameOptions& options);

// StereoConvert for a `width` x `height` picture of B G R rows (24 bits) that `rows` hands out
// top row first (a JPEG picture as it is decoded): each row is converted as it comes, so the
// picture is never held whole, and each is asked for once. The same picture as StereoConvert
// makes of those rows held whole. Null when a row could not be had, for a width below 2 (whose
// rows are not asked for), or when the picture cannot be created.
DibHandle StereoConvertRows(PictureRowSupplier& rows, int width, int height, int mode,
                            const FrameOptions& options);
