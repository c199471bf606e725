/*
 * Computes the layout of packed DIB blocks and makes, copies and compares them. The 4-byte
 * header-size field at offset 0 decides the rest: 12 means a core header, and any other value is
 * read as an information header, from which the colour-table size and the pixel offset follow with
 * the bit count. DibCreate and DibCreateUnfilled both pass DibSizeAllowed first, build the header
 * with MadeHeader, allocate header, table and rows as one block and copy the header to its start;
 * they differ only in which bytes they zero.
 */
#include "image/Dib.h"

#include <cstring>

namespace {

// Copied byte by byte rather than read through a cast, so the header may start at any address.
std::uint32_t HeaderSizeField(const void* header) {
    std::uint32_t size;
    std::memcpy(&size, header, 4);
    return size;
}

bool IsCoreHeader(const void* header) {
    return HeaderSizeField(header) == 12;
}

int BitCountOf(const void* header) {
    if (IsCoreHeader(header))
        return static_cast<const BitmapCoreHeader*>(header)->bitCount;
    return static_cast<const BitmapInfoHeader*>(header)->bitCount;
}

} // namespace

bool DibBitCountValid(int bitCount) {
    for (int known : {1, 4, 8, 16, 24, 32})
        if (bitCount == known)
            return true;
    return false;
}

int DibColorCount(const void* header) {
    switch (BitCountOf(header)) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

int DibColorTableSize(const void* header) {
    if (IsCoreHeader(header))
        return DibColorCount(header) * 3;
    // Compression 3 takes 12 bytes (three masks) whatever the bit count; a core header never
    // reaches this test.
    if (static_cast<const BitmapInfoHeader*>(header)->compression == kBiBitfields)
        return 12;
    return DibColorCount(header) * 4;
}

std::int64_t DibRowStride(int bitCount, std::int64_t width) {
    // Example: 24 bits at width 3 gives (72 + 31) / 32 = 3 words, 12 bytes; 1 bit at width 1 still
    // gives 4 bytes.
    return ((bitCount * width + 31) / 32) * 4;
}

std::int64_t DibImageSize(int bitCount, std::int64_t width, std::int64_t height) {
    return DibRowStride(bitCount, width) * height;
}

std::uint8_t* DibPixels(void* block) {
    // Example: an 8-bit picture with an information header has its rows at 40 + 256 x 4 = 1064.
    return static_cast<std::uint8_t*>(block) + HeaderSizeField(block) + DibColorTableSize(block);
}

const std::uint8_t* DibPixels(const void* block) {
    return static_cast<const std::uint8_t*>(block) + HeaderSizeField(block) + DibColorTableSize(block);
}

bool DibSizeAllowed(std::int64_t width, std::int64_t height, int bitCount) {
    if (width < 1 || height < 1 || !DibBitCountValid(bitCount))
        return false;
    // Each factor is checked on its own first so that the product cannot overflow.
    if (width > static_cast<std::int64_t>(kMaxPictureBytes) ||
        height > static_cast<std::int64_t>(kMaxPictureBytes))
        return false;
    // Example: width 2^30 at 32 bits passes the per-factor test but needs a stride of 2^32 bytes,
    // so it is refused here.
    return static_cast<std::uint64_t>(DibImageSize(bitCount, width, height)) <= kMaxPictureBytes;
}

namespace {

// The information header DibCreate writes for a picture of this size.
BitmapInfoHeader MadeHeader(int width, int height, int bitCount, std::uint32_t compression) {
    BitmapInfoHeader header;
    header.width = width;
    header.height = height;
    header.bitCount = static_cast<std::uint16_t>(bitCount);
    header.compression = compression;
    header.sizeImage = static_cast<std::uint32_t>(DibImageSize(bitCount, width, height));
    return header;
}

} // namespace

DibHandle DibCreate(int width, int height, int bitCount, std::uint32_t compression) {
    if (!DibSizeAllowed(width, height, bitCount))
        return {};
    const BitmapInfoHeader header = MadeHeader(width, height, bitCount, compression);
    // sizeImage is at most kMaxPictureBytes once DibSizeAllowed has passed, so the 32-bit field
    // and this sum cannot overflow.
    const std::size_t total = sizeof header + DibColorTableSize(&header) + header.sizeImage;
    // Zero-filled, so the colour table and every pixel start at 0 and only the header needs
    // writing.
    DibHandle dib = DibHandle::Allocate(total, true);
    if (dib)
        std::memcpy(dib.Data(), &header, sizeof header);
    return dib;
}

DibHandle DibCreateUnfilled(int width, int height, int bitCount, std::uint32_t compression) {
    if (!DibSizeAllowed(width, height, bitCount))
        return {};
    const BitmapInfoHeader header = MadeHeader(width, height, bitCount, compression);
    const std::size_t prefix = sizeof header + DibColorTableSize(&header);
    DibHandle dib = DibHandle::Allocate(prefix + header.sizeImage, false);
    if (!dib)
        return dib;
    // Header and colour table are zeroed before the header is copied over them, so every field
    // MadeHeader leaves at 0 and every table entry match DibCreate.
    std::memset(dib.Data(), 0, prefix);
    std::memcpy(dib.Data(), &header, sizeof header);
    // Row padding: the bytes after the last pixel of each row, up to the 4-byte boundary.
    const std::size_t stride = static_cast<std::size_t>(DibRowStride(bitCount, width));
    // Bytes that one row's pixels occupy. Example: 24 bits at width 3 uses 9 of a 12-byte stride,
    // so 3 bytes per row are zeroed; when used equals stride the loop is skipped.
    const std::size_t used = (static_cast<std::size_t>(bitCount) * static_cast<std::size_t>(width) + 7) / 8;
    if (used < stride) {
        std::uint8_t* row = dib.Data() + prefix;
        for (int y = 0; y < height; ++y, row += stride)
            std::memset(row + used, 0, stride - used);
    }
    return dib;
}

DibHandle DibDuplicate(const DibHandle& dib) {
    if (!dib)
        return {};
    // Not zero-filled, because the copy below overwrites every byte.
    DibHandle copy = DibHandle::Allocate(dib.Size(), false);
    if (copy)
        std::memcpy(copy.Data(), dib.Data(), dib.Size());
    return copy;
}

int DibDiffers(const DibHandle& previous, const DibHandle& current) {
    if (!previous || !current)
        return 1;
    // Blocks of different sizes count as different without their bytes being read.
    if (previous.Size() != current.Size())
        return 1;
    // memcmp stops at the first difference and compares in the widest units the machine has,
    // which is what a word-by-word comparison asks for, only faster.
    return std::memcmp(previous.Data(), current.Data(), previous.Size()) != 0 ? 1 : 0;
}

void DibFillGrayTable(void* block, std::uint16_t n) {
    if (n < 2)
        return;
    // Entries are written as 4-byte RgbQuads right after the header, so the block needs room for n
    // of them there.
    auto* colors = reinterpret_cast<RgbQuad*>(static_cast<std::uint8_t*>(block) + HeaderSizeField(block));
    // The step is 65536 / (n - 1) in 8.8 units. For n = 256 it is 257, so entry 255 is 255 x 257 =
    // 65535, grey 255. For n = 2 the 65536 truncates to 0 in 16 bits, the first sum is 0 and
    // saturates, giving black then white.
    const std::uint16_t step = static_cast<std::uint16_t>(65536u / (n - 1u));
    std::uint16_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const std::uint8_t grey = static_cast<std::uint8_t>(v >> 8);
        colors[i] = RgbQuad{grey, grey, grey, 0};
        const std::uint16_t next = static_cast<std::uint16_t>(v + step);
        // A sum that wraps to exactly 0 saturates instead, so the last entry is white.
        v = next == 0 ? 65535 : next;
    }
}
