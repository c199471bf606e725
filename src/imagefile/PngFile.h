#pragma once
// PNG files through libpng 1.6.

#include <cstddef>
#include <cstdint>
#include <string>

#include "image/Dib.h"

// Set by the reader's error handler: the image data ended early ("Not enough image data" or
// "Read Error"), and the handler ran at all. Cleared when each read starts; one pair per thread.
extern thread_local bool PngDataRanOut;
extern thread_local bool PngErrorReported;

// Writes pictures of up to 8 bits as palette PNGs with 2^bits entries from the colour table and
// 16-, 24- and 32-bit pictures as 8-bit RGB without alpha. 1 after a complete write; 0 for a
// null picture, another bit count, a file that cannot be created or any library or write error
// (the library prints "libpng error: ..." on standard error; the incomplete file is removed).
int WritePngFile(const std::string& path, const DibHandle& dib);

// A new picture: palette and greyscale files of 1, 2 (widened to 4), 4 and 8 bits stay indexed
// with their palette or a grey ramp; 16-bit samples are stripped to 8; RGB becomes 24-bit. A gAMA
// chunk corrects RGB pixels and palette colours alike (display exponent 2.2). Transparency of
// every kind (RGB + alpha, grey + alpha, tRNS on palette, grey and RGB files) is composited over
// the bKGD colour (black without one): grey files then give 8-bit grey, palette files keep their
// palette with composited colours, RGB files give 24-bit. The orientation of an eXIf chunk is
// applied, so that the picture comes out upright as browsers show it.
// A file whose image data ends early still gives a full-size picture (missing rows zero). Null,
// with the reason handed to LoadTrace, when the file cannot be opened, is not a PNG, fails in the
// library, or would exceed kMaxPictureBytes (refused before decoding).
DibHandle ReadPngFile(const std::string& path);

// The same reader over bytes in memory (`path` is only the name handed to LoadTrace).
DibHandle ReadPngMemory(const std::uint8_t* data, std::size_t size,
                        std::uint64_t maxPixelBytes = kMaxPictureBytes, const std::string& path = "<memory>");
