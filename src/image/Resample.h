#pragma once
// Bringing pictures to the build's frame size, and the area-averaging (box) resampler behind it.

#include <cstdint>

#include "image/Dib.h"
#include "image/FrameOptions.h"
#include "image/PlaneView.h"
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

// Draws the whole 8-bit plane `source` (sourceWidth x sourceHeight samples, rows top-down,
// sourceStride bytes apart) into `destRect` of the 8-bit plane `canvas` (canvasWidth x
// canvasHeight, rows top-down, canvasStride bytes apart) by area averaging, with the same taps and
// rounding as StretchDraw: a plane comes out byte for byte as any one channel of StretchDraw's
// result for a 24-bit grey picture holding that plane in B, G and R. Canvas samples outside
// destRect (and outside the canvas) are left untouched. False (canvas untouched) for empty
// rectangles or sizes, null planes or a stride shorter than its row.
bool StretchDrawPlane(std::uint8_t* canvas, int canvasStride, int canvasWidth, int canvasHeight,
                      const PixelRect& destRect, const std::uint8_t* source, int sourceStride,
                      int sourceWidth, int sourceHeight);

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

// True when ResizePlanesToJ420 can make the frame of a `width` x `height` picture in
// `resizeMode`: the frame and the rectangle the picture is drawn in fall on whole colour
// samples (even sizes and offsets), as 4:2:0 needs.
bool J420FrameFits(int width, int height, int targetWidth, int targetHeight, int resizeMode);

// ResizeToFrame (black bars, no stereo halves) for a `width` x `height` picture held as planes:
// each plane covers the whole picture, at whatever size the decoder gave it, and is resized on
// its own into the frame's plane (image/J420Frame.h). The same geometry as ResizeToFrame; bars
// are black (Y 0, Cb and Cr 128). Null when J420FrameFits is false or the frame cannot be made.
DibHandle ResizePlanesToJ420(const PlaneView& y, const PlaneView& cb, const PlaneView& cr, int width, int height,
                             int targetWidth, int targetHeight, int resizeMode);
