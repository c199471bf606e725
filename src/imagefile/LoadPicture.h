#pragma once
// Reading one picture named in a build list.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"
#include "image/Dib.h"
#include "image/FrameOptions.h"
#include "imagefile/JpegFile.h"
#include "imagefile/ShrinkOnLoad.h"

// Completes `name` in place and reads it with the reader its extension selects:
//   - a name starting with "/" is used as it is; any other gets `folder` in front (a plain
//     concatenation: the list language keeps its folder ending in "/", and an empty folder
//     leaves the name relative to the current directory);
//   - an extension that names no picture kind gives an error without opening anything;
//   - otherwise the reader's result: a new picture owned by the caller, or its error. A picture
//     whose pixel bytes would exceed `maxPixelBytes` is refused, before its pixels are
//     allocated, with an error of kind TooLarge.
// Nothing is shown (but the JPEG reader's line for a file it cannot open, ReadListJpeg): the
// reader's warnings about damage it passed over are added to `warnings`, when given, for the
// caller to show, and the caller decides what an error means. The Build AVI dialog sets its
// preview reference from the result itself.
//
// A `target` with a size says that the picture is going to be resized into that box: a JPEG
// picture that is made smaller then comes out at 1/8, 2/8 or 4/8 of its size
// (ReadListJpegForTarget), still at least 1.5 times the resized size; other kinds, and pictures not made smaller, come out in full.
Result<DibHandle> LoadPicture(std::string& name, const std::string& folder,
                              std::uint64_t maxPixelBytes = kMaxPictureBytes,
                              std::vector<std::string>* warnings = nullptr, const ShrinkTarget& target = {});

// LoadPicture followed by ResizeToFrame into a `frame.width` x `frame.height` frame in
// `frame.resizeMode` with black bars (no stereo halves): JPEG pictures through
// ReadListJpegToFrame, their rows going into the resampler as they are decoded (and decoded at
// M/8 of their size first when `frame.shrink` is set); other kinds read whole and then resized.
// A picture that the resampler cannot take comes back as it was read. The limit holds for the
// frame too.
Result<DibHandle> LoadPictureToFrame(std::string& name, const std::string& folder,
                                     std::uint64_t maxPixelBytes, std::vector<std::string>* warnings,
                                     const JpegFrame& frame);

// LoadPicture followed by StereoConvert in `mode` (with the transpose flag of `options`), which
// leaves a picture it cannot convert as it was read: JPEG pictures through ReadListJpegThrough,
// each row converted as it is decoded, so that the picture is never held whole; other kinds read
// whole and then converted. The limit holds for the converted picture too.
Result<DibHandle> LoadPictureConverted(std::string& name, const std::string& folder,
                                       std::uint64_t maxPixelBytes, std::vector<std::string>* warnings,
                                       int mode, const FrameOptions& options);
