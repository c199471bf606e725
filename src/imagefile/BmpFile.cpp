#include "imagefile/BmpFile.h"

#include <cstring>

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

// What the header reader found out beyond the block itself.
struct BmpLayout {
    bool topDown = false;
    bool pixelsReachable = true;
};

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
    const BitmapInfoHeader* header = DibHeader(dib);
    std::uint8_t* table = dib.Data() + sizeof(BitmapInfoHeader);
    if (header->compression == kBiBitfields) {
        source.Read(table, 12);
        return;
    }
    const int n = DibColorCount(header);
    if (!core) {
        source.Read(table, static_cast<std::size_t>(n) * 4);
        return;
    }
    std::uint8_t triples[256 * 3] = {};
    const std::size_t got = source.Read(triples, static_cast<std::size_t>(n) * 3);
    RgbQuad* colors = DibColors(dib);
    for (std::size_t i = 0; i < got / 3; ++i)
        colors[i] = RgbQuad{triples[3 * i], triples[3 * i + 1], triples[3 * i + 2], 0};
}

// Reads the file header (when there is one), the bitmap header and the colour table, and returns
// a zero-filled block big enough for all pixel bytes, with the source left at the first of them.
DibHandle ReadBmpHeader(ByteSource& source, std::uint64_t maxPixelBytes, BmpLayout& layout) {
    const std::uint64_t start = source.Tell();
    BitmapFileHeader fileHeader;
    if (source.Read(&fileHeader, sizeof fileHeader) < sizeof fileHeader)
        return {};
    const bool hasFileHeader = fileHeader.type == kBitmapType;
    if (!hasFileHeader && !source.Seek(start))
        return {};
    const std::uint64_t headerStart = source.Tell();

    // 40 bytes are read before the header size is looked at, so even a core header needs them.
    std::uint8_t raw[sizeof(BitmapInfoHeader)];
    if (source.Read(raw, sizeof raw) < sizeof raw)
        return {};
    BitmapInfoHeader header;
    std::memcpy(&header, raw, sizeof header);
    const bool core = header.size == sizeof(BitmapCoreHeader);
    if (core) {
        header = WidenCoreHeader(raw);
        if (!source.Seek(headerStart + sizeof(BitmapCoreHeader)))
            return {};
    } else if (header.size != sizeof(BitmapInfoHeader)) {
        return {};
    }

    // A negative height means rows stored top-down; the picture is kept bottom-up.
    layout.topDown = header.height < 0;
    const std::int64_t height = layout.topDown ? -static_cast<std::int64_t>(header.height) : header.height;
    if (!DibSizeAllowed(header.width, height, header.bitCount))
        return {};
    const auto rowBytes = static_cast<std::uint64_t>(DibImageSize(header.bitCount, header.width, height));
    // The size-image field may ask for more than the rows (compressed data, slack) but never for
    // less: a picture always holds every row its header describes.
    const std::uint64_t sizeImage = header.sizeImage > rowBytes ? header.sizeImage : rowBytes;
    if (sizeImage > maxPixelBytes || sizeImage > kMaxPictureBytes)
        return {};
    if (header.clrUsed == 0)
        header.clrUsed = static_cast<std::uint32_t>(DibColorCount(&header));

    DibHandle dib = DibCreate(header.width, static_cast<int>(height), header.bitCount, header.compression);
    if (!dib || (sizeImage > rowBytes && !dib.Resize(dib.Size() + (sizeImage - rowBytes))))
        return {};
    header.height = static_cast<std::int32_t>(height);
    header.sizeImage = static_cast<std::uint32_t>(sizeImage);
    std::memcpy(dib.Data(), &header, sizeof header);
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

DibHandle ReadBmp(ByteSource& source, std::uint64_t maxPixelBytes) {
    BmpLayout layout;
    DibHandle dib = ReadBmpHeader(source, maxPixelBytes, layout);
    if (!dib)
        return {};
    BitmapInfoHeader* header = DibHeader(dib);
    std::uint8_t* pixels = DibPixels(dib.Data());
    // Bytes the file does not supply stay zero: a cut-off file still gives a whole picture.
    if (layout.pixelsReachable)
        source.Read(pixels, header->sizeImage);
    if (layout.topDown)
        FlipRows(pixels, static_cast<std::size_t>(DibRowStride(header->bitCount, header->width)),
                 static_cast<std::size_t>(header->height));
    return dib;
}

bool WriteAll(std::FILE* file, const void* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

} // namespace

DibHandle ReadBmpFile(const std::string& path) {
    FilePtr file = OpenFileForReading(path);
    if (!file)
        return {};
    FileByteSource source(std::move(file));
    return ReadBmp(source, kMaxPictureBytes);
}

DibHandle ReadBmpMemory(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixelBytes) {
    MemoryByteSource source(data, size);
    return ReadBmp(source, maxPixelBytes);
}

int WriteBmpFile(const std::string& path, const DibHandle& dib) {
    if (!dib || dib.Size() < sizeof(BitmapInfoHeader))
        return 0;
    const BitmapInfoHeader* header = DibHeader(dib);
    if (header->size != sizeof(BitmapInfoHeader) ||
        !DibSizeAllowed(header->width, header->height, header->bitCount))
        return 0;
    const auto tableBytes = static_cast<std::size_t>(DibColorTableSize(header));
    const auto pixelBytes =
        static_cast<std::size_t>(DibImageSize(header->bitCount, header->width, header->height));
    // A block shorter than its header says is never read past its end.
    if (dib.Size() < sizeof(BitmapInfoHeader) + tableBytes + pixelBytes)
        return 0;

    FilePtr file = CreateFileForWriting(path);
    if (!file)
        return 0;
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
        DiscardFile(std::move(file), path);
        return 0;
    }
    return FinishFile(std::move(file), path) ? 1 : 0;
}
