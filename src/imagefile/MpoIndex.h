#pragma once
// The index of a multi-picture file (".mpo"): stereo cameras store the left and the right view as
// two JPEG streams, one after the other, and the first one carries an APP2 segment "MPF" that says
// where each stream lies.
//
//   file offset 0                                       the first image's start
//   | FF D8 | ... | FF E2 len "MPF\0" | MP header ... | ... first image ... FF D9 |
//                                     ^ H                                         | second image ...
//                                     |
//   The MP header is a TIFF header ("II*\0" little-endian or "MM\0*" big-endian, then the offset
//   of the first directory from H). That directory, the MP index, holds among others:
//     0xB001  number of images (LONG)
//     0xB002  MP entries (UNDEFINED, 16 bytes an image, at an offset from H):
//               attributes u32 (bits 24-26: the image's data format, 0 for JPEG),
//               size u32, offset u32 (from H; 0 for the first image, which starts the file),
//               two dependent-image numbers u16
//
// Everything in the index comes from the file, so every number is checked against the segment
// and against the file's size before it is used: a damaged index is refused, never followed.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Result.h"

class ByteSource;

// Where one image's JPEG stream lies in the file.
struct MpoImage {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    friend bool operator==(const MpoImage&, const MpoImage&) = default;
};

// The first `wanted` images (fewer when the file holds fewer) of the MP index whose body
// (the bytes after "MPF\0") is `body`, which starts at file offset `headerOffset` in a file of
// `fileSize` bytes. Errors for an index that cannot be followed: a body shorter than its
// structures, an unknown byte order, no entry table, a count of 0 or one that does not agree
// with the table, an image that is not JPEG, that reaches past the end of the file or into
// another chosen image, or a first image that does not start the file.
Result<std::vector<MpoImage>> ParseMpoIndex(const std::uint8_t* body, std::size_t size,
                                            std::uint64_t headerOffset, std::uint64_t fileSize,
                                            std::size_t wanted);

// Looks through the marker segments of the JPEG stream at the start of `source` (up to its first
// scan) for the MP index and parses it as ParseMpoIndex does. An empty list when the stream has
// no MP index: it is then a plain JPEG file. An error when it does not start as a JPEG stream or
// the index is damaged. Reads at most one segment (64 KiB) into memory.
Result<std::vector<MpoImage>> ReadMpoIndex(ByteSource& source, std::size_t wanted);
