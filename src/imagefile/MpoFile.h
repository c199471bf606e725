#pragma once
// Multi-picture files (".mpo"), as stereo cameras and phones write them: the left view's JPEG
// stream, carrying the index of the file (MpoIndex.h), followed by the right view's.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Result.h"
#include "image/Dib.h"

class ByteSource;

// One side-by-side picture of the first two images, the first (the left view) on the left:
//
//   +-------------+-------------+
//   |  image 1    |  image 2    |     2 W x H; each view upright by its own EXIF orientation
//   |  (left eye) | (right eye) |
//   +-------------+-------------+
//
// 24-bit, or 8-bit with the grey ramp when both views are greyscale. A file with one image, or a
// JPEG file without an index, gives that picture as ReadJpeg does. Errors: "can't open <path>",
// a damaged index ("Damaged multi-picture index: ..."), views of different sizes ("The two views
// differ in size: 640 x 480 and 320 x 240"), a view the JPEG decoder cannot read ("image 2: " and
// its message), and a picture that would exceed kMaxPictureBytes or `maxPixelBytes` (of kind
// TooLarge, refused from the views' headers before anything is decoded). Error texts from a file
// start with its path.
Result<DibHandle> ReadMpo(const std::string& path, std::uint64_t maxPixelBytes = kMaxPictureBytes);

// The same reader over bytes in memory.
Result<DibHandle> ReadMpoMemory(const std::uint8_t* data, std::size_t size,
                                std::uint64_t maxPixelBytes = kMaxPictureBytes);
