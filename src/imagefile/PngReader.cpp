#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagefile/ByteSource.h"
#include "imagefile/ExifOrientation.h"
#include "imagefile/PngFile.h"

namespace {

constexpr double kScreenGamma = 2.2;
constexpr png_alloc_size_t kPngChunkBytesMax = 8u << 20;
// Five bytes each: the chunk name and a terminating zero, as the library expects the list.
constexpr png_byte kUnusedChunks[] =
    "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0pCAL\0sCAL\0tIME\0hIST\0oFFs\0pHYs\0sBIT\0cHRM\0";
constexpr int kUnusedChunkCount = 13;
static_assert(sizeof kUnusedChunks == 5 * kUnusedChunkCount + 1);

// Results of the reader's steps.
constexpr int kPngReady = 0;
constexpr int kPngNoBackground = 1;
constexpr int kPngBadSignature = 1;
constexpr int kPngLibraryError = 2;
constexpr int kPngNoMemory = 4;

// The library reads through this; a short read is the error the library's own file reader
// raises, so that a cut-off file counts as image data that ran out.
void ReadFromSource(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<ByteSource*>(png_get_io_ptr(png));
    if (source->Read(out, count) != count)
        png_error(png, "Read Error");
}

// The read and info structures, destroyed together on every way out.
struct PngReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReadStructs() = default;
    PngReadStructs(const PngReadStructs&) = delete;
    PngReadStructs& operator=(const PngReadStructs&) = delete;
    ~PngReadStructs() { Destroy(); }
    void Destroy() {
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        png = nullptr;
        info = nullptr;
    }
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Everything one read needs, kept outside the functions that hold the recovery points so that a
// jump back to them skips no destructor.
struct PngReadJob {
    PngReadStructs structs;
    ByteSource* source = nullptr;
    // Set by the error handler: the library's message ("libpng error: ..."), and whether it was
    // that the image data ended early ("Not enough image data" or "Read Error").
    std::string libraryError;
    bool dataRanOut = false;
    // The library's warnings, "libpng warning: <message>\n" each: damage it passed over.
    std::vector<std::string> warnings;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    std::uint8_t background[3] = {0, 0, 0}; // red, green, blue
    // A tRNS chunk on a greyscale or RGB file is decoded as an alpha channel.
    bool alphaFromTrns = false;
    // The file's gAMA value, 0 without one; read before the library replaces it by the screen's.
    double fileGamma = 0;
    std::size_t rowBytes = 0;
    int channels = 0;
};

void PngErrorHandler(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngReadJob*>(png_get_error_ptr(png));
    if (std::strcmp(message, "Not enough image data") == 0 || std::strcmp(message, "Read Error") == 0)
        job->dataRanOut = true;
    job->libraryError = std::string("libpng error: ") + message;
    // Returning hands the message to the library's default handler, which prints it on standard
    // error and jumps to the running step's recovery point.
}

void PngWarningHandler(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngReadJob*>(png_get_error_ptr(png));
    char line[512];
    std::snprintf(line, sizeof line, "libpng warning: %s\n", message);
    job->warnings.emplace_back(line);
}

int PngInit(PngReadJob* job) {
    png_byte signature[8];
    if (job->source->Read(signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return kPngBadSignature;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr)
        return kPngNoMemory;
    job->structs.png = png;
    png_set_error_fn(png, job, PngErrorHandler, PngWarningHandler);
    // A chunk may claim nearly 2 GiB in a file of a few hundred bytes, and the library allocates
    // and clears a buffer for every chunk it interprets before reading it. Chunks this reader has
    // no use for (texts, profiles, dates...) are therefore passed over unread, and the rest are
    // bounded.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, kUnusedChunkCount);
    png_set_chunk_malloc_max(png, kPngChunkBytesMax);
    job->structs.info = png_create_info_struct(png);
    if (job->structs.info == nullptr)
        return kPngNoMemory;
    if (setjmp(png_jmpbuf(png)))
        return kPngLibraryError;
    png_set_read_fn(png, job->source, ReadFromSource);
    png_set_sig_bytes(png, 8);
    png_read_info(png, job->structs.info);
    png_get_IHDR(png, job->structs.info, &job->width, &job->height, &job->bitDepth, &job->colorType,
                 &job->interlace, nullptr, nullptr);
    return kPngReady;
}

int PngBackgroundColor(PngReadJob* job) {
    png_structp png = job->structs.png;
    if (setjmp(png_jmpbuf(png)))
        return kPngLibraryError;
    png_color_16p color = nullptr;
    if (!png_get_valid(png, job->structs.info, PNG_INFO_bKGD) ||
        !png_get_bKGD(png, job->structs.info, &color))
        return kPngNoBackground;
    std::uint8_t* out = job->background;
    if (job->bitDepth == 16) {
        out[0] = static_cast<std::uint8_t>(color->red >> 8);
        out[1] = static_cast<std::uint8_t>(color->green >> 8);
        out[2] = static_cast<std::uint8_t>(color->blue >> 8);
    } else if (job->colorType == PNG_COLOR_TYPE_GRAY && job->bitDepth < 8) {
        // Scaled to 8 bits: 1 bit -> 0 or 255, 2 bits -> x 85, 4 bits -> x 17.
        const unsigned grey = color->gray;
        const unsigned level =
            job->bitDepth == 1 ? (grey != 0 ? 255 : 0) : grey * (job->bitDepth == 2 ? 85 : 17);
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(level);
    } else {
        // The library fills red, green and blue for palette and greyscale files too.
        out[0] = static_cast<std::uint8_t>(color->red);
        out[1] = static_cast<std::uint8_t>(color->green);
        out[2] = static_cast<std::uint8_t>(color->blue);
    }
    return kPngReady;
}

// Bit count of the picture a file becomes.
int PictureBitCount(const PngReadJob& job) {
    if (job.colorType == PNG_COLOR_TYPE_RGB || job.colorType == PNG_COLOR_TYPE_RGB_ALPHA)
        return 24;
    if (job.colorType == PNG_COLOR_TYPE_GRAY_ALPHA || job.alphaFromTrns || job.bitDepth >= 8)
        return 8;
    return job.bitDepth == 1 ? 1 : 4;
}

// Bytes of one decoded row: 16-bit samples are stripped to 8; only a tRNS chunk on a greyscale or
// RGB file is expanded (to 8-bit samples with alpha).
std::uint64_t DecodedRowBytes(const PngReadJob& job) {
    if (job.alphaFromTrns)
        return static_cast<std::uint64_t>(job.width) * (job.colorType == PNG_COLOR_TYPE_GRAY ? 2 : 4);
    const int bitsPerSample = job.bitDepth == 16 ? 8 : job.bitDepth;
    const int channels = png_get_channels(job.structs.png, job.structs.info);
    return (static_cast<std::uint64_t>(job.width) * channels * bitsPerSample + 7) / 8;
}

// Composites one 8-bit level v with alpha a over the background level k:
// t = v a + k (255 - a) + 128, (t + (t >> 8)) >> 8, an exact rounding of (v a + k (255 - a)) / 255.
std::uint8_t Composite(unsigned v, unsigned a, unsigned k) {
    const unsigned t = v * a + k * (255 - a) + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// The target picture: its bit count, a grey ramp for greyscale, zero-filled rows; the palette
// comes later (PngCopyPalette), once gamma correction is set up. Null when memory runs out.
DibHandle PngCreateDib(const PngReadJob& job) {
    const int bitCount = PictureBitCount(job);
    DibHandle dib = DibCreate(static_cast<int>(job.width), static_cast<int>(job.height), bitCount);
    if (!dib)
        return {};
    if (job.colorType != PNG_COLOR_TYPE_PALETTE && DibColorCount(DibHeader(dib)) > 0)
        DibFillGrayTable(dib.Data(), static_cast<std::uint16_t>(bitCount == 8 ? 256 : 1 << job.bitDepth));
    return dib;
}

// The library corrects decoded samples but leaves an unexpanded palette as it is, so palette
// colours are corrected here the way it corrects samples: level = 255 (v / 255) ^ (1 / (file gamma
// x screen gamma)), rounded, and only when that exponent differs from 1 by more than 0.05.
void GammaCorrect(double fileGamma, png_colorp palette, int count) {
    const double exponent = 1.0 / (fileGamma * kScreenGamma);
    if (fileGamma <= 0 || std::fabs(exponent - 1.0) <= 0.05)
        return;
    std::uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(std::floor(255.0 * std::pow(v / 255.0, exponent) + 0.5));
    for (int i = 0; i < count; ++i)
        palette[i] = png_color{table[palette[i].red], table[palette[i].green], table[palette[i].blue]};
}

// Copies the palette, gamma-corrected as RGB pixels are. Entries that a tRNS chunk makes (partly)
// transparent are composited over the background as RGB + alpha pixels are.
void PngCopyPalette(const PngReadJob& job, DibHandle& dib) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(job.structs.png, job.structs.info, &palette, &count) == 0)
        return;
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_valid(job.structs.png, job.structs.info, PNG_INFO_tRNS))
        png_get_tRNS(job.structs.png, job.structs.info, &alpha, &alphaCount, nullptr);
    png_color corrected[256];
    count = count < 256 ? count : 256;
    std::memcpy(corrected, palette, sizeof(png_color) * static_cast<std::size_t>(count));
    GammaCorrect(job.fileGamma, corrected, count);
    palette = corrected;
    const int entries = DibColorCount(DibHeader(dib));
    const std::uint8_t* k = job.background;
    RgbQuad* colors = DibColors(dib);
    for (int i = 0; i < count && i < entries; ++i) {
        const unsigned a = alpha != nullptr && i < alphaCount ? alpha[i] : 255;
        colors[i] = RgbQuad{Composite(palette[i].blue, a, k[2]), Composite(palette[i].green, a, k[1]),
                            Composite(palette[i].red, a, k[0]), 0};
    }
}

// Sets up the transformations and learns the decoded row layout. False after a library error.
bool PngPrepareDecode(PngReadJob* job) {
    png_structp png = job->structs.png;
    png_infop info = job->structs.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (job->alphaFromTrns)
        png_set_tRNS_to_alpha(png);
    if (job->bitDepth == 16)
        png_set_strip_16(png);
    if (png_get_gAMA(png, info, &job->fileGamma))
        png_set_gamma(png, kScreenGamma, job->fileGamma);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    job->rowBytes = png_get_rowbytes(png, info);
    job->channels = png_get_channels(png, info);
    return true;
}

// Reads the whole image through `rows`. True when the image is there, completely or up to the
// point where its data ran out; false after any other library error.
bool PngReadRows(PngReadJob* job, png_bytepp rows) {
    png_structp png = job->structs.png;
    if (setjmp(png_jmpbuf(png)))
        return job->dataRanOut;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// Puts decoded row `in` (top row first) into picture row `out`.
void PngCopyRow(const PngReadJob& job, const std::uint8_t* in, std::uint8_t* out) {
    const png_uint_32 width = job.width;
    const std::uint8_t* k = job.background;
    switch (job.channels) {
    case 3:
        for (png_uint_32 x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        return;
    case 4:
        // Every kind of transparency is composited over the background the same way.
        for (png_uint_32 x = 0; x < width; ++x, in += 4, out += 3)
            for (int c = 0; c < 3; ++c)
                out[c] = Composite(in[2 - c], in[3], k[2 - c]);
        return;
    case 2:
        // Grey + alpha; the background of a greyscale file is grey.
        for (png_uint_32 x = 0; x < width; ++x)
            out[x] = Composite(in[2 * x], in[2 * x + 1], k[0]);
        return;
    default:
        break;
    }
    switch (job.bitDepth) {
    case 1:
        std::memcpy(out, in, (width + 7) / 8);
        return;
    case 2:
        // Four 2-bit pixels a byte ("ABCD", A in the top bits) become two 4-bit bytes "AB" "CD";
        // an odd last pixel fills only the high half of its byte.
        for (png_uint_32 x = 0; x < width; ++x) {
            const unsigned pixel = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
            out[x / 2] = static_cast<std::uint8_t>(x % 2 == 0 ? pixel << 4 : out[x / 2] | pixel);
        }
        return;
    case 4:
        std::memcpy(out, in, (width + 1) / 2);
        return;
    default:
        std::memcpy(out, in, width);
        return;
    }
}

// The reason a read failed: the library's own message when it reported one, else `text`.
Error Failure(const PngReadJob& job, const char* text) {
    return Error{job.libraryError.empty() ? std::string(text) : job.libraryError};
}

Result<DibHandle> ReadPng(PngReadJob& job, std::uint64_t maxPixelBytes) {
    switch (PngInit(&job)) {
    case kPngReady:
        break;
    case kPngBadSignature:
        return Failure(job, "Not a PNG file: incorrect signature");
    case kPngNoMemory:
        return Failure(job, "Insufficient memory");
    default:
        return Failure(job, "Unable to read PNG header");
    }
    if (PngBackgroundColor(&job) > kPngNoBackground)
        return Failure(job, "Unable to read PNG header");

    job.alphaFromTrns = (job.colorType == PNG_COLOR_TYPE_GRAY || job.colorType == PNG_COLOR_TYPE_RGB) &&
                        png_get_valid(job.structs.png, job.structs.info, PNG_INFO_tRNS);
    // Refused before anything is decoded: a tiny file may claim an enormous picture.
    const int bitCount = PictureBitCount(job);
    const std::uint64_t decodedBytes = DecodedRowBytes(job) * job.height;
    if (!DibSizeAllowed(job.width, job.height, bitCount) ||
        static_cast<std::uint64_t>(DibImageSize(bitCount, job.width, job.height)) > maxPixelBytes ||
        decodedBytes > maxPixelBytes) {
        Error tooLarge = Failure(job, "Picture too large");
        tooLarge.kind = ErrorKind::TooLarge;
        return tooLarge;
    }
    DibHandle dib = PngCreateDib(job);
    if (!dib)
        return Failure(job, "rpng_win_create_window error");

    std::unique_ptr<std::uint8_t, FreeDeleter> decoded;
    std::unique_ptr<png_bytep, FreeDeleter> rows;
    bool ok = PngPrepareDecode(&job) && job.rowBytes == DecodedRowBytes(job);
    if (ok && job.colorType == PNG_COLOR_TYPE_PALETTE)
        PngCopyPalette(job, dib);
    if (ok) {
        // Zero-filled, so rows the file never reaches are black (or colour 0).
        decoded.reset(static_cast<std::uint8_t*>(std::calloc(decodedBytes > 0 ? decodedBytes : 1, 1)));
        rows.reset(static_cast<png_bytep*>(std::malloc(job.height * sizeof(png_bytep))));
        ok = decoded && rows;
    }
    if (ok) {
        for (png_uint_32 i = 0; i < job.height; ++i)
            rows.get()[i] = decoded.get() + i * job.rowBytes;
        ok = PngReadRows(&job, rows.get());
    }
    if (!ok)
        return Failure(job, "Unable to decode PNG image");
    const auto stride = static_cast<std::size_t>(DibRowStride(bitCount, job.width));
    std::uint8_t* bottom = DibPixels(dib.Data());
    for (png_uint_32 i = 0; i < job.height; ++i)
        PngCopyRow(job, decoded.get() + i * job.rowBytes, bottom + (job.height - 1 - i) * stride);
    // An eXIf chunk's orientation is applied as browsers apply it.
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(job.structs.png, job.structs.info, &exifSize, &exif) != 0 && exif != nullptr) {
        const int orientation = exifSize >= 6 && std::memcmp(exif, "Exif\0\0", 6) == 0
                                    ? ExifOrientation(exif, exifSize)
                                    : TiffOrientation(exif, exifSize);
        if (orientation != 1) {
            DibHandle upright = ApplyOrientation(dib, orientation);
            if (!upright)
                return Error{"Insufficient memory"};
            return upright;
        }
    }
    return dib;
}

// Reads through a job and hands its warnings on.
Result<DibHandle> ReadPngSource(ByteSource& source, std::uint64_t maxPixelBytes,
                                std::vector<std::string>* warnings) {
    PngReadJob job;
    job.source = &source;
    Result<DibHandle> picture = ReadPng(job, maxPixelBytes);
    if (warnings != nullptr)
        warnings->insert(warnings->end(), job.warnings.begin(), job.warnings.end());
    return picture;
}

} // namespace

Result<DibHandle> ReadPng(const std::string& path, std::uint64_t maxPixelBytes,
                          std::vector<std::string>* warnings) {
    FilePtr file = OpenFileForReading(path);
    if (!file)
        return Error{path + ": Can't open PNG file"};
    return ReadFromFile(std::move(file), path, [maxPixelBytes, warnings](ByteSource& source) {
        return ReadPngSource(source, maxPixelBytes, warnings);
    });
}

DibHandle ReadPngFile(const std::string& path) {
    return ReadPng(path).value_or({});
}

Result<DibHandle> ReadPngMemory(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixelBytes,
                                std::vector<std::string>* warnings) {
    MemoryByteSource source(data, size);
    return ReadPngSource(source, maxPixelBytes, warnings);
}
