#pragma once
// Bringing pictures to the build's frame size, and the area-averaging (box) resampler behind it.

#include <cstdint>

#include "image/Dib.h"
#include "image/FrameOptions.h"
#include "image/PictureRowSupplier.h"

// A rectangle in picture coordinates, measured from the top-left corner, y growing downwards.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Draws the `sourceRect` part of `source` (1, 4, 8, 16, 24 or 32 bits; compression 0, or 3 for
// 16 and 32 bits) into `destRect` of `canvas`, a 32-bit picture, by area averaging: every canvas
// pixel gets the mean colour of the source area that maps onto it, partial pixels weighted by
// their share. Source areas outside the picture count as black; canvas pixels outside the canvas
// are skipped. False (canvas untouched) for an unsupported source or canvas or empty rectangles.
bool StretchDraw(DibHandle& canvas, const PixelRect& destRect, const DibHandle& source,
                 const PixelRect& sourceRect);

// A new 32-bit picture of the source redrawn at the target size: fit (the canvas shrinks to the
// picture's aspect), letterbox (the picture centred between black bars, or `fill` bars when
// given; with `stereo` set each half is centred in its own half of the frame) or stretch. Null
// for a null or unsupported source or a size that cannot be created. The source is only read.
DibHandle ResizeToFrame(const DibHandle& source, int targetWidth, int targetHeight, int resizeMode,
                        const RgbQuad* fill, int stereo);

// ResizeToFrame, without stereo halves, for a `width` x `height` picture whose rows `rows`
// hands out: each row is asked for once, in order, while the vertical pass holds only the few it
// sums at a time, so a large picture needs no more memory than the frame and a few of its rows.
// The frame is the one ResizeToFrame makes of the same pixels. Rows below the last one the frame
// needs are not asked for. Null when a row could not be had or the frame cannot be created.
DibHandle ResizeRowsToFrame(PictureRowSupplier& rows, int width, int height, int targetWidth,
                            int targetHeight, int resizeMode, const RgbQuad* fill);
