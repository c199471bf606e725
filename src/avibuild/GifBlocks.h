#pragma once
// The blocks of a GIF file, appended to a byte buffer (all numbers little-endian):
//
//   "GIF89a"                                   header
//   width, height, 0x70, 0, 0                  logical screen, no global colour table
//   21 FF 0B "NETSCAPE2.0" 03 01 loop 00       loop for ever (loop count 0)
//   per frame:
//     21 F9 04 flags delay transparent 00      graphic control: disposal, delay in 1/100 s
//     2C left top width height flags           image descriptor with a local colour table
//     colour table                             2^n entries of R G B
//     image data                               GifLzw.h
//   3B                                         trailer

#include <cstdint>
#include <vector>

#include "avibuild/GifQuantizer.h"
#include "image/Resample.h"

// The largest delay a graphic control block holds, in hundredths of a second.
constexpr int kGifMaxDelay = 65535;

void AppendGifHeader(int width, int height, std::vector<std::uint8_t>& out);

// A frame that lasts `delay` hundredths of a second and leaves its pixels in place for the next
// one to draw over. `transparent` is the entry that leaves a pixel as shown, or -1.
void AppendGifControl(int delay, int transparent, std::vector<std::uint8_t>& out);

// The image descriptor, colour table and image data of `image` at `rect`.
void AppendGifImage(const PixelRect& rect, const GifIndexedImage& image, std::vector<std::uint8_t>& out);

void AppendGifTrailer(std::vector<std::uint8_t>& out);
