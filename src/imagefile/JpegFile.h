#pragma once
// JPEG files through libjpeg (the 6b interface of libjpeg-turbo).

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/Dib.h"

// The library's longest message, and the buffer its messages are formatted into instead of
// being printed (an error, and the first warning of an operation). The reader empties it when it
// starts; after a failed read it holds the library's message. One buffer per thread.
constexpr int kJpegMessageLength = 200;
extern thread_local char JpegMessageBuffer[kJpegMessageLength];

// Writes the picture (1, 4, 8, 16, 24 or 32 bits) as a baseline JPEG file at `quality` (0 to
// 100), all other settings the library's defaults. 1 after a complete file was written; 0 for a
// null picture and on any failure (the incomplete file is removed). Never ends the process.
int WriteJpegFile(const std::string& path, const DibHandle& dib, int quality);

// WriteJpegFile with its reason: true when the file was written completely. `error` (may be
// null, then nothing is written and the result is false) receives "Invalid input data" (quality
// out of range, null picture, empty path), "Cannot open <path>", "Invalid bitmap bit count", or
// the library's message when compression failed.
bool EncodeJpegFile(const DibHandle& dib, int quality, const std::string& path, std::string* error);

// Turns the picture into `rows` (height rows, top row first, each `rowLength` = 3 x width bytes
// of red, green, blue). 16-bit pixels are 5-5-5, widened by Widening::Rgb555Level. False, with the
// reason in `error` when given, for a null picture, a row length that is not 3 x width, or a bit
// count other than 1, 4, 8, 16, 24 or 32. Without `error` nothing is converted.
bool DibToRgbRows(const DibHandle& dib, int rowLength, std::uint8_t* const* rows, std::string* error);

// A new picture: 8-bit with the grey ramp for greyscale, 24-bit for colour, and 24-bit for CMYK
// and YCCK files too, converted without colour profiles (R = 255 (1 - C)(1 - K) and so on, the
// stored components being inverted as in Adobe files). An EXIF orientation is applied, so that
// the picture comes out upright as image viewers show it.
// Null when the file cannot be opened (the line "can't open <path>" on standard error), when the
// library fails (its message goes to LoadTrace and stays in JpegMessageBuffer), or when the
// picture would exceed kMaxPictureBytes (refused before decoding). A stream may follow up to
// 1,000 bytes of padding that starts with two zero bytes when its marker starts at an even offset.
DibHandle ReadJpegFile(const std::string& path);

// The same reader over bytes in memory (`path` is only the name handed to LoadTrace).
DibHandle ReadJpegMemory(const std::uint8_t* data, std::size_t size,
                         std::uint64_t maxPixelBytes = kMaxPictureBytes,
                         const std::string& path = "<memory>");
