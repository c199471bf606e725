#pragma once
// The packed DIB: the one picture format that moves between every part of Tessaplume.
//
// A packed DIB is one DibHandle block holding, in order:
//
//   +----------------------+  offset 0
//   | header               |  40-byte BitmapInfoHeader for every block made here; readers
//   |                      |  also accept the 12-byte BitmapCoreHeader (header size 12)
//   +----------------------+  header size
//   | colour table         |  DibColorTableSize bytes: 12 (three masks) for compression 3,
//   |                      |  else DibColorCount entries of 4 (info) or 3 (core) bytes, B G R [0]
//   +----------------------+  DibPixels
//   | pixel rows           |  bottom row first, each row padded to a multiple of 4 bytes:
//   |                      |  DibRowStride = ((bitCount * width + 31) / 32) * 4
//   +----------------------+
//
// A 2 x 2 picture with top row "A B" and bottom row "C D" is stored as C D (pad) A B (pad).
// 24-bit pixels are B G R, 32-bit pixels B G R X (X ignored). The colour-table length depends on
// the bit count alone (1 -> 2, 4 -> 16, 8 -> 256 entries, anything else -> none); the
// "colours used" field never shortens it. All fields are little-endian, as on every target here.
//
// Every picture this program creates comes from DibCreate, which refuses negative or zero sizes,
// unknown bit counts and pixel data beyond kMaxPictureBytes before anything is allocated. The one
// other block, a frame of Y Cb Cr planes for the Motion JPEG encoder, comes from DibCreateJ420
// (J420Frame.h), which makes the same checks.
// The contract of every operation on pictures (here, FrameOps.h, Resample.h, StereoConvert.h,
// Transition.h, ExifOrientation.h): the pictures it is given are only read, never changed, freed
// or replaced, and what it makes is a new DibHandle that the caller owns; a failure is a null
// handle, never an exception or a message. Replacing a picture by an operation's result is the
// caller's step (the build's is avibuild/PreparePicture.h). The two exceptions say so where they
// are declared: StretchDraw paints into a canvas the caller made for it, and DibFillGrayTable
// fills the colour table of a block being built.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/DibHandle.h"

#pragma pack(push, 1)
struct BitmapInfoHeader {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};
struct BitmapCoreHeader {
    std::uint32_t size = 12;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 0;
};
struct RgbQuad {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t reserved = 0;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);
static_assert(sizeof(BitmapCoreHeader) == 12);
static_assert(sizeof(RgbQuad) == 4);

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// No picture may hold more pixel bytes than this; larger requests are refused with null.
constexpr std::uint64_t kMaxPictureBytes = 1ull << 30;

// True for the bit counts a picture may have: 1, 4, 8, 16, 24 and 32.
bool DibBitCountValid(int bitCount);

// Number of colour-table entries for the header's bit count: 2, 16, 256 or 0.
int DibColorCount(const void* header);
// Bytes of colour table after the header: 12 for compression 3, else entries x 3 (core) or x 4.
int DibColorTableSize(const void* header);
// Bytes per pixel row, a multiple of 4. Computed in 64 bits so that no width can overflow it.
std::int64_t DibRowStride(int bitCount, std::int64_t width);
// DibRowStride x height.
std::int64_t DibImageSize(int bitCount, std::int64_t width, std::int64_t height);
// The first (bottom) pixel row of a block.
std::uint8_t* DibPixels(void* block);
const std::uint8_t* DibPixels(const void* block);

// The information header at the start of a block (blocks made here always have one).
inline BitmapInfoHeader* DibHeader(DibHandle& dib) {
    return reinterpret_cast<BitmapInfoHeader*>(dib.Data());
}
inline const BitmapInfoHeader* DibHeader(const DibHandle& dib) {
    return reinterpret_cast<const BitmapInfoHeader*>(dib.Data());
}
inline RgbQuad* DibColors(DibHandle& dib) {
    return reinterpret_cast<RgbQuad*>(dib.Data() + 40);
}
inline const RgbQuad* DibColors(const DibHandle& dib) {
    return reinterpret_cast<const RgbQuad*>(dib.Data() + 40);
}

// The one place that makes new pictures: a zero-filled block with a 40-byte information header
// (width, height, planes 1, bit count, compression, size image = DibImageSize, all else 0), a
// zeroed colour table and zeroed rows. Null for width or height below 1, a bit count other than
// 1, 4, 8, 16, 24 or 32, or pixel data above kMaxPictureBytes.
DibHandle DibCreate(int width, int height, int bitCount, std::uint32_t compression = kBiRgb);
// DibCreate for a caller that writes every pixel of every row itself (a decoder, a resampler
// filling its whole canvas): the header, the colour table and the padding at the end of each row
// are zeroed as DibCreate zeroes them, the pixels are left as the allocator gave them. Skipping
// the fill saves writing a large picture twice.
DibHandle DibCreateUnfilled(int width, int height, int bitCount, std::uint32_t compression = kBiRgb);
// True when a picture of these dimensions may be created (the same test DibCreate makes).
bool DibSizeAllowed(std::int64_t width, std::int64_t height, int bitCount);

// A new block with the same bytes; null for a null source or when memory runs out.
DibHandle DibDuplicate(const DibHandle& dib);
// Nonzero when the two differ or either is null; 0 when both blocks hold the same bytes.
int DibDiffers(const DibHandle& previous, const DibHandle& current);
// Fills n (2 or more) colour entries after the information header with an even grey ramp.
void DibFillGrayTable(void* block, std::uint16_t n);

// Pixels grabbed from the screen, as the grab hands them over: rows top-down, `stride` bytes
// apart. Depth 24 and 32 are 32-bit B G R X; depth 16 is 5-6-5, depth 15 is 5-5-5 (16-bit
// little-endian words); depth 8 holds indices into `colormap` (B G R X entries).
struct ScreenBitmap {
    int width = 0;
    int height = 0;
    int depth = 0;
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    std::vector<RgbQuad> colormap;
};

// A packed DIB of the grabbed pixels at the screen's depth: 32-bit for depth 24 and 32, 16-bit
// 5-5-5 for depth 15 and 16, 8-bit with the colour map for depth 8. `compression` and
// `bitCount` are accepted for the historical call form; every caller passes 0 and 0 (the
// bitmap's own depth). Null for a null or unsupported bitmap or when memory runs out.
DibHandle DibFromBitmap(const ScreenBitmap* bitmap, std::uint32_t compression = 0,
                        std::uint16_t bitCount = 0);
