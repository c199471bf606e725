#include "imagefile/BmpFile.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "image/PixelRows.h"
#include "imagefile/ByteSource.h"
#include "imagefile/OutputFile.h"

namespace {

#pragma pack(push, 1)
struct BitmapFileHeader {
    std::uint16_t type = 0x4D42; // "BM"
    std::uint32_t fileSize = 0;
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t offBits = 0;
};
#pragma pack(pop)
static_assert(sizeof(BitmapFileHeader) == 14);

constexpr std::uint16_t kBitmapType = 0x4D42;

// Compression values of the information header that this reader understands.
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiAlphaBitfields = 6;

// Header sizes after the 12-byte core header, all of which begin with the 40-byte information
// header: the information header itself, the two that add the masks (52: red, green and blue;
// 56: alpha too), the 64-byte OS/2 2.x header, and the 108-byte (V4) and 124-byte (V5) headers,
// which hold the four masks at offset 40 followed by colour-space fields nobody here uses.
constexpr std::uint32_t kHeaderSizes[] = {40, 52, 56, 64, 108, 124};
constexpr std::uint32_t kOs2HeaderSize = 64;

// What the header reader found out beyond the block itself.
struct BmpLayout {
    bool topDown = false;
    bool pixelsReachable = true;
    std::uint32_t compression = kBiRgb;
    // The pixel layout of bit-field files: red, green, blue and alpha masks.
    std::uint32_t masks[4] = {};
    int fileBitCount = 0;
    std::uint64_t fileRowBytes = 0;
};

std::uint32_t LoadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// An information header built from a core header: the two 16-bit sizes are unsigned, and both
// colour counts are the full table of the bit count.
BitmapInfoHeader WidenCoreHeader(const std::uint8_t* raw) {
    BitmapCoreHeader core;
    std::memcpy(&core, raw, sizeof core);
    BitmapInfoHeader info;
    info.width = core.width;
    info.height = core.height;
    info.planes = core.planes;
    info.bitCount = core.bitCount;
    const auto n = static_cast<std::uint32_t>(DibColorCount(&info));
    info.clrUsed = n;
    info.clrImportant = n;
    return info;
}

// Fills the block's colour table from the file. Core tables have 3-byte entries B G R that
// become B G R 0; a table the file cuts short keeps zero entries.
void ReadColorTable(ByteSource& source, DibHandle& dib, bool core) {
    const int n = DibColorCount(DibHeader(dib));
    if (!core) {
        source.Read(DibColors(dib), static_cast<std::size_t>(n) * 4);
        return;
    }
    std::uint8_t triples[256 * 3] = {};
    const std::size_t got = source.Read(triples, static_cast<std::size_t>(n) * 3);
    RgbQuad* colors = DibColors(dib);
    for (std::size_t i = 0; i < got / 3; ++i)
        colors[i] = RgbQuad{triples[3 * i], triples[3 * i + 1], triples[3 * i + 2], 0};
}

bool IsBitfields(std::uint32_t compression) {
    return compression == kBiBitfields || compression == kBiAlphaBitfields;
}

// The pixel formats read, as other readers read them: palette and plain RGB pixels of the bit
// counts a picture can have, run-length-encoded 8- and 4-bit data, and 16- or 32-bit bit fields.
// Everything else (2-bit pixels, embedded JPEG or PNG data, OS/2 Huffman coding) is refused.
bool FormatSupported(std::uint32_t headerSize, std::uint32_t compression, int bitCount) {
    switch (compression) {
    case kBiRgb:
        return true; // the bit count is checked with the size
    case kBiRle8:
        return bitCount == 8;
    case kBiRle4:
        return bitCount == 4;
    case kBiBitfields:
    case kBiAlphaBitfields:
        return headerSize != kOs2HeaderSize && (bitCount == 16 || bitCount == 32);
    default:
        return false;
    }
}

// Reads the rest of a header longer than 40 bytes and the masks of bit-field files, which follow
// a 40-byte header and sit inside the longer ones. False when the file ends inside them.
bool ReadMasks(ByteSource& source, std::uint32_t headerSize, BmpLayout& layout) {
    std::uint8_t extra[124 - 40] = {};
    const std::size_t extraBytes = headerSize - sizeof(BitmapInfoHeader);
    if (source.Read(extra, extraBytes) < extraBytes)
        return false;
    if (!IsBitfields(layout.compression))
        return true;
    if (headerSize == sizeof(BitmapInfoHeader)) {
        const std::size_t maskBytes = layout.compression == kBiAlphaBitfields ? 16 : 12;
        if (source.Read(extra, maskBytes) < maskBytes)
            return false;
    } else if (headerSize == 52) {
        std::memset(extra + 12, 0, 4); // no alpha mask in this header
    }
    for (int i = 0; i < 4; ++i)
        layout.masks[i] = LoadU32(extra + 4 * i);
    return true;
}

// Reads the file header (when there is one), the bitmap header and the colour table, and returns
// a zero-filled block big enough for all pixel bytes, with the source left at the first of them.
// Bit-field files and run-length data are described by `layout`; the block then has the format
// the reader turns them into (see DecodeBitfields and DecodeRle).
Result<DibHandle> ReadBmpHeader(ByteSource& source, std::uint64_t maxPixelBytes, BmpLayout& layout) {
    const std::uint64_t start = source.Tell();
    BitmapFileHeader fileHeader;
    if (source.Read(&fileHeader, sizeof fileHeader) < sizeof fileHeader)
        return Error{"File too short for a bitmap header"};
    const bool hasFileHeader = fileHeader.type == kBitmapType;
    if (!hasFileHeader && !source.Seek(start))
        return Error{"Cannot read the file"};
    const std::uint64_t headerStart = source.Tell();

    // 40 bytes are read before the header size is looked at, so even a core header needs them.
    std::uint8_t raw[sizeof(BitmapInfoHeader)];
    if (source.Read(raw, sizeof raw) < sizeof raw)
        return Error{"File too short for a bitmap header"};
    BitmapInfoHeader header;
    std::memcpy(&header, raw, sizeof header);
    const std::uint32_t headerSize = header.size;
    const bool core = headerSize == sizeof(BitmapCoreHeader);
    if (core) {
        header = WidenCoreHeader(raw);
        if (!source.Seek(headerStart + sizeof(BitmapCoreHeader)))
            return Error{"Cannot read the file"};
    } else {
        if (std::find(std::begin(kHeaderSizes), std::end(kHeaderSizes), headerSize) == std::end(kHeaderSizes))
            return Error{"Unsupported bitmap header size " + std::to_string(headerSize)};
        layout.compression = header.compression;
        if (!FormatSupported(headerSize, header.compression, header.bitCount))
            return Error{"Unsupported bitmap compression or bit count"};
        if (!ReadMasks(source, headerSize, layout))
            return Error{"File too short for a bitmap header"};
    }
    layout.fileBitCount = header.bitCount;

    // A negative height means rows stored top-down; the picture is kept bottom-up.
    layout.topDown = header.height < 0;
    const std::int64_t height = layout.topDown ? -static_cast<std::int64_t>(header.height) : header.height;
    if (!DibSizeAllowed(header.width, height, header.bitCount))
        return Error{"Invalid bitmap size or bit count"};
    layout.fileRowBytes = static_cast<std::uint64_t>(DibRowStride(header.bitCount, header.width));

    // Bit-field pixels become plain pixels: 32-bit ones, and 16-bit ones with an alpha mask, turn
    // into 32-bit B G R X; 16-bit ones without alpha keep their masks as the colour table.
    const bool bitfields = IsBitfields(layout.compression);
    const bool keepMasks = bitfields && header.bitCount == 16 && layout.masks[3] == 0;
    const int bitCount = bitfields && !keepMasks ? 32 : header.bitCount;
    const std::uint32_t compression = keepMasks ? kBiBitfields : kBiRgb;
    const auto rowBytes = static_cast<std::uint64_t>(DibImageSize(bitCount, header.width, height));
    // The size-image field of uncompressed data may ask for more than the rows (slack) but never
    // for less: a picture always holds every row its header describes.
    const bool plain = layout.compression == kBiRgb;
    const std::uint64_t sizeImage = plain && header.sizeImage > rowBytes ? header.sizeImage : rowBytes;
    const std::uint64_t fileBytes = layout.fileRowBytes * static_cast<std::uint64_t>(height);
    if (sizeImage > maxPixelBytes || sizeImage > kMaxPictureBytes || fileBytes > kMaxPictureBytes)
        return Error{"Picture too large", ErrorKind::TooLarge};
    if (header.clrUsed == 0 || bitCount != header.bitCount)
        header.clrUsed = static_cast<std::uint32_t>(DibColorCount(&header));

    DibHandle dib = DibCreate(header.width, static_cast<int>(height), bitCount, compression);
    if (!dib || (sizeImage > rowBytes && !dib.Resize(dib.Size() + (sizeImage - rowBytes))))
        return Error{"Insufficient memory"};
    header.size = sizeof(BitmapInfoHeader);
    header.height = static_cast<std::int32_t>(height);
    header.bitCount = static_cast<std::uint16_t>(bitCount);
    header.compression = compression;
    header.sizeImage = static_cast<std::uint32_t>(sizeImage);
    std::memcpy(dib.Data(), &header, sizeof header);
    if (keepMasks)
        std::memcpy(dib.Data() + sizeof header, layout.masks, 12);
    else
        ReadColorTable(source, dib, core);

    if (hasFileHeader && fileHeader.offBits != 0)
        layout.pixelsReachable = source.Seek(start + fileHeader.offBits);
    return dib;
}

// Reverses the order of the rows, turning top-down into bottom-up.
void FlipRows(std::uint8_t* pixels, std::size_t stride, std::size_t height) {
    for (std::size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = pixels + top * stride;
        std::uint8_t* b = pixels + bottom * stride;
        for (std::size_t i = 0; i < stride; ++i) {
            const std::uint8_t t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
}

// Bit-field rows (16 or 32 bits a pixel, in the file's order) into 32-bit B G R X rows. Where
// the file has an alpha mask, each pixel is composited over black as transparent PNG pixels
// are: t = v a + 128, (t + (t >> 8)) >> 8. A file whose alpha is 0 throughout counts as opaque,
// as browsers and viewers show such files: many writers leave the alpha bytes unset.
void DecodeBitfields(const std::vector<std::uint8_t>& rows, const BmpLayout& layout, DibHandle& dib) {
    const BitmapInfoHeader* header = DibHeader(dib);
    const auto width = static_cast<std::size_t>(header->width);
    const auto height = static_cast<std::size_t>(header->height);
    const std::size_t bytesPerPixel = static_cast<std::size_t>(layout.fileBitCount) / 8;
    const auto pixelAt = [&](std::size_t row, std::size_t x) {
        const std::uint8_t* p = rows.data() + row * layout.fileRowBytes + x * bytesPerPixel;
        return bytesPerPixel == 2 ? static_cast<std::uint32_t>(p[0] | p[1] << 8) : LoadU32(p);
    };
    const MaskField red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]),
        alpha(layout.masks[3]);
    bool useAlpha = false;
    for (std::size_t row = 0; row < height && alpha.bits != 0 && !useAlpha; ++row)
        for (std::size_t x = 0; x < width && !useAlpha; ++x)
            useAlpha = alpha.Extract(pixelAt(row, x)) != 0;
    const auto stride = static_cast<std::size_t>(DibRowStride(32, header->width));
    std::uint8_t* out = DibPixels(dib.Data());
    for (std::size_t row = 0; row < height; ++row) {
        std::uint8_t* o = out + row * stride;
        for (std::size_t x = 0; x < width; ++x, o += 4) {
            const std::uint32_t p = pixelAt(row, x);
            o[0] = blue.Extract(p);
            o[1] = green.Extract(p);
            o[2] = red.Extract(p);
            o[3] = 0;
            if (useAlpha) {
                const unsigned a = alpha.Extract(p);
                for (int c = 0; c < 3; ++c) {
                    const unsigned t = o[c] * a + 128;
                    o[c] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
                }
            }
        }
    }
}

// Hands out the bytes of a source one at a time, reading it in blocks.
class ByteStream {
  public:
    explicit ByteStream(ByteSource& source) : source_(source) {}
    bool Next(std::uint8_t& out) {
        if (at_ == end_) {
            end_ = source_.Read(buffer_, sizeof buffer_);
            at_ = 0;
            if (end_ == 0)
                return false;
        }
        out = buffer_[at_++];
        return true;
    }

  private:
    ByteSource& source_;
    std::uint8_t buffer_[4096];
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

// Run-length-encoded 8- or 4-bit data into the picture's rows, which hold the same bit count.
// The data is a sequence of byte pairs, rows bottom-up:
//
//   n v       (n > 0) n pixels of index v; for 4 bits the two nibbles of v alternate, high first
//   0 0       end of row: continue at the left of the next row
//   0 1       end of the picture
//   0 2 dx dy move right dx pixels and up dy rows; what is passed over stays index 0
//   0 n ...   (n > 2) n pixels given one by one (bytes, or nibbles high first), padded to an
//             even number of bytes
//
// Damaged data never writes outside the picture: pixels beyond the right edge are dropped, a row
// beyond the top ends the decoding, and data that ends early leaves the rest at index 0.
void DecodeRle(ByteSource& source, bool fourBits, DibHandle& dib) {
    const BitmapInfoHeader* header = DibHeader(dib);
    const std::int64_t width = header->width;
    const std::int64_t height = header->height;
    const auto stride = static_cast<std::size_t>(DibRowStride(header->bitCount, width));
    std::uint8_t* pixels = DibPixels(dib.Data());
    std::int64_t x = 0, y = 0;
    const auto put = [&](unsigned index) {
        if (x < width) {
            std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
            if (!fourBits)
                row[x] = static_cast<std::uint8_t>(index);
            else if (x % 2 == 0)
                row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & 0x0F) | index << 4);
            else
                row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & 0xF0) | index);
        }
        ++x;
    };
    ByteStream in(source);
    std::uint8_t count = 0, value = 0;
    while (y < height && in.Next(count) && in.Next(value)) {
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i)
                put(fourBits ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            std::uint8_t dx = 0, dy = 0;
            if (!in.Next(dx) || !in.Next(dy))
                return;
            x += dx;
            y += dy;
        } else {
            const unsigned bytes = fourBits ? (value + 1u) / 2 : value;
            std::uint8_t b = 0;
            for (unsigned i = 0; i < value; ++i) {
                if ((!fourBits || i % 2 == 0) && !in.Next(b))
                    return;
                put(fourBits ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
            }
            if (bytes % 2 != 0 && !in.Next(b))
                return;
        }
    }
}

Result<DibHandle> ReadBmp(ByteSource& source, std::uint64_t maxPixelBytes) {
    BmpLayout layout;
    Result<DibHandle> read = ReadBmpHeader(source, maxPixelBytes, layout);
    if (!read)
        return read;
    DibHandle dib = std::move(*read);
    BitmapInfoHeader* header = DibHeader(dib);
    std::uint8_t* pixels = DibPixels(dib.Data());
    // Bytes the file does not supply stay zero: a cut-off file still gives a whole picture.
    if (layout.pixelsReachable) {
        if (layout.compression == kBiRle8 || layout.compression == kBiRle4) {
            DecodeRle(source, layout.compression == kBiRle4, dib);
        } else if (IsBitfields(layout.compression) && header->compression == kBiRgb) {
            std::vector<std::uint8_t> rows;
            try {
                rows.assign(layout.fileRowBytes * static_cast<std::size_t>(header->height), 0);
            } catch (const std::bad_alloc&) {
                return Error{"Insufficient memory"};
            }
            source.Read(rows.data(), rows.size());
            DecodeBitfields(rows, layout, dib);
        } else {
            source.Read(pixels, header->sizeImage);
        }
    }
    if (layout.topDown)
        FlipRows(pixels, static_cast<std::size_t>(DibRowStride(header->bitCount, header->width)),
                 static_cast<std::size_t>(header->height));
    return dib;
}

bool WriteAll(std::FILE* file, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

} // namespace

Result<DibHandle> ReadBmp(const std::string& path, std::uint64_t maxPixelBytes) {
    FilePtr file = OpenFileForReading(path);
    if (!file)
        return Error{path + ": Cannot open the file"};
    return ReadFromFile(std::move(file), path,
                        [maxPixelBytes](ByteSource& source) { return ReadBmp(source, maxPixelBytes); });
}

DibHandle ReadBmpFile(const std::string& path) {
    return ReadBmp(path).value_or({});
}

Result<DibHandle> ReadBmpMemory(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixelBytes) {
    MemoryByteSource source(data, size);
    return ReadBmp(source, maxPixelBytes);
}

Result<void> WriteBmp(const std::string& path, const DibHandle& dib) {
    if (!dib || dib.Size() < sizeof(BitmapInfoHeader))
        return Error{"Invalid input data"};
    const BitmapInfoHeader* header = DibHeader(dib);
    if (header->size != sizeof(BitmapInfoHeader) ||
        !DibSizeAllowed(header->width, header->height, header->bitCount))
        return Error{"Invalid input data"};
    const auto tableBytes = static_cast<std::size_t>(DibColorTableSize(header));
    const auto pixelBytes =
        static_cast<std::size_t>(DibImageSize(header->bitCount, header->width, header->height));
    // A block shorter than its header says is never read past its end.
    if (dib.Size() < sizeof(BitmapInfoHeader) + tableBytes + pixelBytes)
        return Error{"Invalid input data"};

    FilePtr file = CreateFileForWriting(path);
    if (!file)
        return Error{"Cannot open " + path, ErrorKind::WriteFailed, WriteErrorNumber()};
    errno = 0;
    BitmapFileHeader fileHeader;
    fileHeader.offBits =
        static_cast<std::uint32_t>(sizeof fileHeader + sizeof(BitmapInfoHeader) + tableBytes);
    fileHeader.fileSize = static_cast<std::uint32_t>(fileHeader.offBits + pixelBytes);
    const std::uint8_t* block = dib.Data();
    const bool written = WriteAll(file.get(), &fileHeader, sizeof fileHeader) &&
                         WriteAll(file.get(), block, sizeof(BitmapInfoHeader)) &&
                         WriteAll(file.get(), block + sizeof(BitmapInfoHeader), tableBytes) &&
                         WriteAll(file.get(), DibPixels(block), pixelBytes);
    if (!written) {
        const int error = WriteErrorNumber();
        DiscardFile(std::move(file), path);
        return Error{"Output file write error --- out of disk space?", ErrorKind::WriteFailed, error};
    }
    if (const int error = FinishFile(std::move(file), path); error != 0)
        return Error{"Output file write error --- out of disk space?", ErrorKind::WriteFailed, error};
    return Success();
}

int WriteBmpFile(const std::string& path, const DibHandle& dib) {
    return WriteBmp(path, dib) ? 1 : 0;
}
