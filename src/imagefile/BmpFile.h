#pragma once
// Windows bitmap files: a 14-byte file header ("BM") followed by the packed-DIB layout of
// image/Dib.h. The reader also takes the old 12-byte core header and bare packed DIBs that start
// with their bitmap header.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Result.h"
#include "image/Dib.h"

// A new picture with a 40-byte information header, the full colour table of its bit count (or
// the 12 mask bytes for 16-bit bit fields) and at least DibRowStride x height pixel bytes; bytes
// the file does not supply are zero. Top-down files (negative height) come back bottom-up with a
// positive height. Run-length-encoded 8- and 4-bit files are decoded; 32-bit bit-field files and
// 16-bit ones with an alpha mask become plain 32-bit pictures, their alpha (unless 0 throughout)
// composited over black. An error, the path, ": " and the reason, when the file cannot be opened,
// a header is short or of a size not listed, the bit count is not 1, 4, 8, 16, 24 or 32 (or does
// not fit the compression), the compression is another one, or the pixel data would exceed
// kMaxPictureBytes or `maxPixelBytes` ("Picture too large", of kind TooLarge, before anything
// is allocated for the pixels).
Result<DibHandle> ReadBmp(const std::string& path, std::uint64_t maxPixelBytes = kMaxPictureBytes);

// ReadBmp for picture lists: null, silently, on any failure.
DibHandle ReadBmpFile(const std::string& path);

// The same reader over bytes in memory (the errors are the reasons alone); pixel data beyond
// `maxPixelBytes` is refused too.
Result<DibHandle> ReadBmpMemory(const std::uint8_t* data, std::size_t size,
                                std::uint64_t maxPixelBytes = kMaxPictureBytes);

// Writes the picture as a bitmap file (file header, the 40 header bytes as stored, the colour
// table, DibRowStride x height pixel bytes). Errors: "Invalid input data" for a null or
// inconsistent picture, "Cannot open <path>", "Output file write error --- out of disk space?"
// for a failed write (the incomplete file is removed). The picture is not changed.
Result<void> WriteBmp(const std::string& path, const DibHandle& dib);

// WriteBmp for the frame recorder: 1 after a complete write, 0 on any failure.
int WriteBmpFile(const std::string& path, const DibHandle& dib);
