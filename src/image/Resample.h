#pragma once
// Bringing pictures to the build's frame size, and the area-averaging (box) resampler behind it.

#include <cstdint>
#include <functional>
#include <memory>

#include "image/Dib.h"
#include "image/FrameOptions.h"
#include "image/PictureRowSupplier.h"
#include "image/PlaneRows.h"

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

enum class PlanePass {
    kFastest, // the eight-samples-at-a-time pass where the processor has AVX2, else the plain one
    kPlain,   // one sample at a time
};

// StretchDrawPlane in steps, for a plane whose rows come from a decoder a band at a time: the
// taps, weights and buffers are made once, and each DrawRows call draws some canvas rows from
// the source rows `rowAt` hands out.
class PlaneDrawer {
  public:
    // As StretchDrawPlane, without the source; Valid is false for the calls it refuses.
    PlaneDrawer(std::uint8_t* canvas, int canvasStride, int canvasWidth, int canvasHeight,
                const PixelRect& destRect, int sourceWidth, int sourceHeight);
    PlaneDrawer(PlanePass pass, std::uint8_t* canvas, int canvasStride, int canvasWidth, int canvasHeight,
                const PixelRect& destRect, int sourceWidth, int sourceHeight);
    ~PlaneDrawer();
    PlaneDrawer(const PlaneDrawer&) = delete;
    PlaneDrawer& operator=(const PlaneDrawer&) = delete;

    bool Valid() const { return impl_ != nullptr; }
    // The last source row that canvas rows up to `canvasRow` need (the taps rise with the
    // rows); -1 when they need none.
    int LastSourceRowFor(int canvasRow) const;
    // Draws canvas rows [from, to) (those inside the rectangle and the canvas), asking
    // `rowAt(y, keepFrom)` for source row y (its first sample) for every tap: rising, with
    // `keepFrom` the first tap of the row being drawn, below which no row is asked for again.
    // False, when `rowAt` gives null or the drawer is not Valid; the rows before stay drawn.
    bool DrawRows(int from, int to, const std::function<const std::uint8_t*(int y, int keepFrom)>& rowAt);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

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

// True when ResizePlaneRowsToJ420 can make the frame of a `width` x `height` picture in
// `resizeMode`: the frame and the rectangle the picture is drawn in fall on whole colour
// samples (even sizes and offsets), as 4:2:0 needs.
bool J420FrameFits(int width, int height, int targetWidth, int targetHeight, int resizeMode);

// ResizeToFrame (black bars, no stereo halves) for a `width` x `height` picture held as planes
// whose rows `rows` hands out: each plane (`planes[c]` samples) covers the
// whole picture, at whatever size the decoder gives it, and is resized on its own into the
// frame's plane (image/J420Frame.h), the three drawn a few rows at a time side by side so that
// only a few rows of each are held. The same geometry as ResizeToFrame; bars are black (Y 0, Cb
// and Cr 128). Null when J420FrameFits is false, a row could not be had or the frame cannot be
// made.
DibHandle ResizePlaneRowsToJ420(PlaneRowSupplier& rows, const PlaneSize (&planes)[3], int width, int height,
                                int targetWidth, int targetHeight, int resizeMode);
