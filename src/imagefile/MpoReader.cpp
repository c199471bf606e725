#include <cstdio>
#include <cstring>

#include "imagefile/ByteSource.h"
#include "imagefile/EscapedName.h"
#include "imagefile/JpegFile.h"
#include "imagefile/MpoFile.h"
#include "imagefile/MpoIndex.h"

namespace {

// A view's error, naming which image of the file it is.
Error OfImage(int number, const Error& error) {
    return Error{"image " + std::to_string(number) + ": " + error.message, error.kind};
}

// Copies `view` (8 or 24 bits, `width` x its height) into columns `column` .. `column` + width
// of `pair` (8 or 24 bits); a grey view goes into a colour pair as equal red, green and blue.
void CopyViewInto(const DibHandle& view, DibHandle& pair, int column) {
    const BitmapInfoHeader* in = DibHeader(view);
    const BitmapInfoHeader* out = DibHeader(pair);
    const std::size_t inStride = static_cast<std::size_t>(DibRowStride(in->bitCount, in->width));
    const std::size_t outStride = static_cast<std::size_t>(DibRowStride(out->bitCount, out->width));
    const std::size_t outBytes = out->bitCount / 8u;
    const std::uint8_t* src = DibPixels(view.Data());
    std::uint8_t* dst = DibPixels(pair.Data()) + static_cast<std::size_t>(column) * outBytes;
    const std::size_t width = static_cast<std::size_t>(in->width);
    for (int row = 0; row < in->height; ++row, src += inStride, dst += outStride) {
        if (in->bitCount == out->bitCount) {
            std::memcpy(dst, src, width * outBytes);
        } else {
            for (std::size_t x = 0; x < width; ++x)
                std::memset(dst + 3 * x, src[x], 3);
        }
    }
}

Result<DibHandle> ReadMpoSource(ByteSource& source, std::uint64_t maxPixelBytes) {
    const Result<std::vector<MpoImage>> index = ReadMpoIndex(source, 2);
    if (!index)
        return index.error();
    const std::vector<MpoImage>& images = *index;
    if (images.empty()) {
        // No index: a plain JPEG file under the stereo name.
        source.Seek(0);
        return ReadJpegStream(source, maxPixelBytes);
    }
    if (images.size() == 1) {
        WindowByteSource only(source, images[0].offset, images[0].size);
        return ReadJpegStream(only, maxPixelBytes);
    }

    // Both views' headers are read before any pixel: views that cannot make a pair, or a pair
    // beyond the size limit, are refused before anything is decoded or allocated.
    JpegPictureShape shapes[2];
    for (int v = 0; v < 2; ++v) {
        WindowByteSource view(source, images[v].offset, images[v].size);
        const Result<JpegPictureShape> shape = ReadJpegShape(view);
        if (!shape)
            return OfImage(v + 1, shape.error());
        shapes[v] = *shape;
    }
    if (shapes[0].width != shapes[1].width || shapes[0].height != shapes[1].height) {
        char text[160];
        std::snprintf(text, sizeof text, "The two views differ in size: %d x %d and %d x %d", shapes[0].width,
                      shapes[0].height, shapes[1].width, shapes[1].height);
        return Error{text, ErrorKind::WrongFormat};
    }
    for (int v = 0; v < 2; ++v)
        if (shapes[v].bitCount != 8 && shapes[v].bitCount != 24)
            return OfImage(v + 1, Error{"Unsupported number of colour components", ErrorKind::WrongFormat});
    const int bitCount = shapes[0].bitCount == 8 && shapes[1].bitCount == 8 ? 8 : 24;
    const std::int64_t width = 2 * std::int64_t{shapes[0].width};
    const std::int64_t height = shapes[0].height;
    if (!DibSizeAllowed(width, height, bitCount) ||
        static_cast<std::uint64_t>(DibImageSize(bitCount, width, height)) > maxPixelBytes) {
        char text[160];
        std::snprintf(text, sizeof text, "Picture of %lld x %lld pixels is too large",
                      static_cast<long long>(width), static_cast<long long>(height));
        return Error{text, ErrorKind::TooLarge};
    }

    DibHandle pair = DibCreateUnfilled(static_cast<int>(width), static_cast<int>(height), bitCount);
    if (!pair)
        return Error{"Insufficient memory"};
    if (bitCount == 8)
        DibFillGrayTable(pair.Data(), 256);
    // The row padding is not covered by either view.
    const std::size_t stride = static_cast<std::size_t>(DibRowStride(bitCount, width));
    const std::size_t used = static_cast<std::size_t>(width) * (bitCount / 8u);
    for (std::int64_t row = 0; row < height; ++row)
        std::memset(DibPixels(pair.Data()) + row * stride + used, 0, stride - used);
    // A view stored upright in the pair's format is decoded straight into its half. Any other is
    // decoded on its own, one at a time, so that at most one view is held beside the pair.
    for (int v = 0; v < 2; ++v) {
        WindowByteSource stream(source, images[v].offset, images[v].size);
        if (shapes[v].orientation == 1 && shapes[v].bitCount == bitCount) {
            const std::size_t column = static_cast<std::size_t>(v) * shapes[0].width * (bitCount / 8u);
            const Result<void> decoded =
                ReadJpegStreamInto(stream, shapes[v], DibPixels(pair.Data()) + column, stride);
            if (!decoded)
                return OfImage(v + 1, decoded.error());
            continue;
        }
        const Result<DibHandle> view = ReadJpegStream(stream, maxPixelBytes);
        if (!view)
            return OfImage(v + 1, view.error());
        const BitmapInfoHeader* header = DibHeader(*view);
        if (header->width != shapes[v].width || header->height != shapes[v].height ||
            header->bitCount != shapes[v].bitCount)
            return OfImage(v + 1, Error{"The picture differs from its header", ErrorKind::WrongFormat});
        CopyViewInto(*view, pair, v * shapes[0].width);
    }
    return pair;
}

} // namespace

Result<DibHandle> ReadMpo(const std::string& path, std::uint64_t maxPixelBytes) {
    FilePtr file = OpenFileForReading(path);
    if (!file)
        return Error{"can't open " + EscapedName(path)};
    return ReadFromFile(std::move(file), path,
                        [maxPixelBytes](ByteSource& source) { return ReadMpoSource(source, maxPixelBytes); });
}

Result<DibHandle> ReadMpoMemory(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixelBytes) {
    MemoryByteSource source(data, size);
    return ReadMpoSource(source, maxPixelBytes);
}
