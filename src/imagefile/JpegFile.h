#pragma once
// JPEG files through libjpeg (the 6b interface of libjpeg-turbo).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/Result.h"
#include "image/Dib.h"
#include "image/FrameOptions.h"
#include "image/PictureRowSupplier.h"
#include "image/PlaneRows.h"
#include "imagefile/ShrinkOnLoad.h"

class ByteSource;

// Writes the picture (1, 4, 8, 16, 24 or 32 bits) as a baseline JPEG file at `quality` (0 to
// 100), all other settings the library's defaults. Errors: "Invalid input data" (quality out of
// range, null picture, empty path), "Invalid bitmap bit count", "Cannot open <path>", the
// library's message when compression failed, or "Output file write error --- out of disk
// space?"; an incomplete file is removed. Never ends the process.
Result<void> WriteJpeg(const std::string& path, const DibHandle& dib, int quality);

// WriteJpeg for the frame recorder: 1 after a complete file was written, 0 on any failure.
int WriteJpegFile(const std::string& path, const DibHandle& dib, int quality);

// Turns the picture into `rows` (height rows, top row first, each `rowLength` = 3 x width bytes
// of red, green, blue). 16-bit pixels are 5-5-5, widened by Widening::Rgb555Level. Errors:
// "Invalid input data" for a null picture or a row length that is not 3 x width, "Invalid bitmap
// bit count" for a bit count other than 1, 4, 8, 16, 24 or 32.
Result<void> DibToRgbRows(const DibHandle& dib, int rowLength, std::uint8_t* const* rows);

// A new picture: 8-bit with the grey ramp for greyscale, 24-bit for colour, and 24-bit for CMYK
// and YCCK files too, converted without colour profiles (R = 255 (1 - C)(1 - K) and so on, the
// stored components being inverted as in Adobe files). An EXIF orientation is applied, so that
// the picture comes out upright as image viewers show it.
// Errors: "can't open <path>", or the path, ": " and the library's message (not a JPEG stream, a
// stream it cannot decode...) or that the picture would exceed kMaxPictureBytes or
// `maxPixelBytes` (of kind TooLarge, refused before decoding). A stream may follow up to 1,000
// bytes of padding that starts with two zero bytes when its marker starts at an even offset.
Result<DibHandle> ReadJpeg(const std::string& path, std::uint64_t maxPixelBytes = kMaxPictureBytes);

// ReadJpeg for picture lists: the same result, after the line "can't open <path>" on standard
// error when the file cannot be opened.
Result<DibHandle> ReadListJpeg(const std::string& path, std::uint64_t maxPixelBytes = kMaxPictureBytes);

// ReadListJpeg for a picture that is going to be resized into `target` (ShrinkOnLoad.h): the
// picture comes out at 1/8, 2/8 or 4/8 of its size, the smallest that leaves it at least 1.5
// times the resized size (ShrinkScaleEighths), or in full when it is not made smaller. The pixel limit holds
// for the decoded size. The orientation is applied as in ReadJpeg.
Result<DibHandle> ReadListJpegForTarget(const std::string& path, std::uint64_t maxPixelBytes,
                                        const ShrinkTarget& target);

// A frame that a JPEG picture is read into: `width` x `height`, the picture placed by
// `resizeMode` (fit, letterbox with black bars, or stretch) as ResizeToFrame places it, and with
// `shrink` decoded at M/8 of its size first as by ReadListJpegForTarget.
struct JpegFrame {
    int width = 0;
    int height = 0;
    int resizeMode = 0;
    bool shrink = true;
    // True: a Y Cb Cr picture whose frame falls on whole colour samples comes out as a frame of
    // Y Cb Cr planes (image/J420Frame.h), its planes resized as the decoder gives them, without
    // a conversion to B G R; any other picture comes out as B G R as before.
    bool j420 = false;
};

// What a picture read by ReadListJpegThrough is made into: an operation that takes the decoded
// rows as they come (the resampler, the stereo conversion), so that the picture is never held
// whole, and the same operation on the picture held whole for the pictures that are decoded
// whole: those with an EXIF orientation other than 1, which are turned first, and those of a
// size that `takesRows` refuses.
struct JpegRowsUse {
    // The pixel bytes of what is made of a `width` x `height` picture (the most when it cannot
    // be made), for the limit.
    std::function<std::uint64_t(int width, int height)> madeBytes;
    // False for a size that `fromRows` cannot take.
    std::function<bool(int width, int height)> takesRows;
    // The picture made of the rows; null when a row could not be had or memory ran out.
    std::function<DibHandle(PictureRowSupplier& rows, int width, int height)> fromRows;
    // The picture made of the whole picture, which it is given; null when memory ran out.
    std::function<DibHandle(DibHandle whole)> fromWhole;
    // Optional: the picture made of the decoder's own Y Cb Cr planes, for a picture upright as
    // stored, whose colour planes (as decoded) cover the luma plane a whole number
    // of times, and of a size `takesPlanes` accepts. Each plane covers the whole picture.
    std::function<bool(int width, int height)> takesPlanes;
    // `planes` gives each plane's size; its rows come from `rows` as they are decoded.
    std::function<DibHandle(PlaneRowSupplier& rows, const PlaneSize (&planes)[3], int width, int height)>
        fromPlanes;
};

// ReadListJpeg followed by `use`: the picture made of the decoded rows as they come, or of the
// picture decoded whole where it has to be (see JpegRowsUse), after decoding at M/8 of its size
// for `target` as ReadListJpegForTarget does. The limit holds for the picture made, and for the
// picture where it is held whole; pictures larger than kMaxPictureBytes are refused as by
// ReadJpeg. "Insufficient memory" when the use makes nothing.
Result<DibHandle> ReadListJpegThrough(const std::string& path, std::uint64_t maxPixelBytes,
                                      const ShrinkTarget& target, const JpegRowsUse& use);

// ReadListJpeg followed by ResizeToFrame (black bars, no stereo halves), with the decoded rows
// going into the resampler as they come: the picture is never held whole, so a large picture
// costs the frame and a few rows of memory. The frame is the one ResizeToFrame makes of the
// picture decoded at that size. A picture with an EXIF orientation other than 1 is decoded whole,
// turned and then resized. The limit holds for the frame, and for the picture where it is held
// whole; pictures larger than kMaxPictureBytes are refused as by ReadJpeg.
Result<DibHandle> ReadListJpegToFrame(const std::string& path, std::uint64_t maxPixelBytes,
                                      const JpegFrame& frame);

// ReadListJpeg for callers that want the picture alone: null on any failure.
DibHandle ReadJpegFile(const std::string& path);

// The same reader over bytes in memory; the errors are the library's messages alone.
Result<DibHandle> ReadJpegMemory(const std::uint8_t* data, std::size_t size,
                                 std::uint64_t maxPixelBytes = kMaxPictureBytes);

// The same reader over a source of bytes, from its current position; the errors are the
// library's messages alone.
Result<DibHandle> ReadJpegStream(ByteSource& source, std::uint64_t maxPixelBytes = kMaxPictureBytes);

// What ReadJpegStream will make of a stream, known from its header alone: the picture's width
// and height once upright (its EXIF orientation applied) and its bit count.
struct JpegPictureShape {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    int orientation = 1; // the EXIF orientation, 1 to 8; 1 as stored
};
// Reads the header from the source's current position; the library's message when it cannot.
Result<JpegPictureShape> ReadJpegShape(ByteSource& source);

// Decodes the stream at the source's current position straight into rows that the caller owns:
// its top row at `bottom` + (height - 1) x `stride`, each next row `stride` bytes lower, each
// width x bitCount / 8 bytes of B G R (or grey), as ReadJpegStream stores them. For a stream whose
// header gives exactly `shape` with orientation 1 (ReadJpegShape); an error otherwise, and the
// library's message when decoding fails. Nothing beyond the decoder's own buffers is allocated.
Result<void> ReadJpegStreamInto(ByteSource& source, const JpegPictureShape& shape, std::uint8_t* bottom,
                                std::size_t stride);
