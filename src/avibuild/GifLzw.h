#pragma once
// The compressed image data of a GIF frame: the LZW code stream of its colour indexes, packed
// least significant bit first and cut into sub-blocks of at most 255 bytes.
//
//   +---------------+---------+---------+-----+---+
//   | min code size | n1 data | n2 data | ... | 0 |   n1, n2 ... one byte each, 1..255
//   +---------------+---------+---------+-----+---+
//
// Written here rather than by giflib: the frames are built in memory, and giflib's encoder writes
// only through its own file handle and its global error codes, adding a dependency for what is a
// hundred lines; the readers of the tests (Pillow, ffmpeg) judge the result.

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the image data of `count` indexes (each below 1 << bitsPerIndex) to `out`.
// `bitsPerIndex` is 1 to 8; the stream's minimum code size is that, but at least 2 as the format
// requires.
void AppendGifImageData(const std::uint8_t* indexes, std::size_t count, int bitsPerIndex,
                        std::vector<std::uint8_t>& out);
