#pragma once
// The orientation tag of EXIF data (tag 0x0112 of the first image directory), which cameras and
// phones write instead of turning the pixels, and the turn that shows the picture upright.

#include <cstddef>
#include <cstdint>

#include "image/Dib.h"

// The orientation (1 to 8) of the body of an APP1 segment that starts with "Exif\0\0"; 1 (as
// stored) for anything else or for damaged data. Never reads outside the `size` bytes.
int ExifOrientation(const std::uint8_t* data, std::size_t size);
// The same for bare EXIF data, starting with the TIFF header ("II" or "MM"), as a PNG's eXIf
// chunk holds it.
int TiffOrientation(const std::uint8_t* tiff, std::size_t size);

// A new picture shown upright as image viewers show it, for a picture of any bit count without
// bit fields and an orientation from 2 to 8:
//
//   2 mirrored left-right   3 turned 180 degrees   4 mirrored top-bottom
//   5 mirrored about the top-left to bottom-right diagonal (width and height swap)
//   6 turned 90 degrees clockwise   7 mirrored about the other diagonal   8 turned 90 degrees
//   anticlockwise
//
// Null when memory runs out; for orientation 1 or any other value, a copy.
DibHandle ApplyOrientation(const DibHandle& picture, int orientation);
