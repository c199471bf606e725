#pragma once
// The decoder of the Huffman-coded data of a baseline JPEG scan, in place of the library's own.
//
// It gives exactly the library's coefficients, MCU by MCU, into the blocks the library's
// coefficient controller hands it, so the decoded pixels do not change; it is only faster. Its
// speed comes from three things: the scan's bytes are copied ahead into a clean buffer with the
// 0xFF 0x00 stuffing taken out, so that the bit reader loads eight bytes at a time without looking
// at each; a short code and the magnitude bits after it are looked up together, giving the zero
// run, the coefficient and the bit count in one step; and the bit buffer is 64 bits wide.
//
// Restart markers, data cut off mid-scan and codes not in the table behave as with the library:
// the DC predictions are reset at each marker (which the library's marker reader checks and
// resynchronises at), a marker met early is left for the library with its warning and the rest of
// the segment is decoded from zero bits, and a bad code gives a warning and counts as code 0.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// Puts the decoder in place of the library's for the scan `cinfo` has just started (call it right
// after jpeg_start_decompress). It takes only what it decodes exactly: 8-bit sequential Huffman
// files whose one scan holds every component. For anything else the library's decoder stays,
// and the answer is false.
bool UseFastJpegHuffmanDecoder(j_decompress_ptr cinfo);
