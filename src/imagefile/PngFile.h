#pragma once
// PNG files through libpng 1.6.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"
#include "image/Dib.h"

// Writes pictures of up to 8 bits as palette PNGs with 2^bits entries from the colour table and
// 16-, 24- and 32-bit pictures as 8-bit RGB without alpha. Errors: "Invalid input data" (a null
// or inconsistent picture, another bit count), "Cannot open <path>", "Insufficient memory", the
// library's "libpng error: ..." (which the library also prints on standard error), or "Output
// file write error --- out of disk space?"; the incomplete file is removed.
Result<void> WritePng(const std::string& path, const DibHandle& dib);

// WritePng for the frame recorder: 1 after a complete write, 0 on any failure.
int WritePngFile(const std::string& path, const DibHandle& dib);

// A new picture: palette and greyscale files of 1, 2 (widened to 4), 4 and 8 bits stay indexed
// with their palette or a grey ramp; 16-bit samples are stripped to 8; RGB becomes 24-bit. A gAMA
// chunk corrects RGB pixels and palette colours alike (display exponent 2.2). Transparency of
// every kind (RGB + alpha, grey + alpha, tRNS on palette, grey and RGB files) is composited over
// the bKGD colour (black without one): grey files then give 8-bit grey, palette files keep their
// palette with composited colours, RGB files give 24-bit. The orientation of an eXIf chunk is
// applied, so that the picture comes out upright as browsers show it.
// A file whose image data ends early still gives a full-size picture (missing rows zero). The
// library's warnings about damage it passed over (a chunk with a wrong CRC...) do not stop the
// read; each is added to `warnings`, when given, as "libpng warning: <message>\n", whether the
// read then succeeds or fails. The desktop program shows them in the status bar.
// Errors, each the path, ": " and the reason: "Can't open PNG file", "Not a PNG file: incorrect
// signature", the library's "libpng error: ...", "Picture too large" (of kind TooLarge: the
// picture or its decoded rows would exceed kMaxPictureBytes or `maxPixelBytes`; refused before
// decoding), "Unable to decode PNG image".
Result<DibHandle> ReadPng(const std::string& path, std::uint64_t maxPixelBytes = kMaxPictureBytes,
                          std::vector<std::string>* warnings = nullptr);

// ReadPng for picture lists: null on any failure.
DibHandle ReadPngFile(const std::string& path);

// The same reader over bytes in memory; the errors are the reasons alone.
Result<DibHandle> ReadPngMemory(const std::uint8_t* data, std::size_t size,
                                std::uint64_t maxPixelBytes = kMaxPictureBytes,
                                std::vector<std::string>* warnings = nullptr);
