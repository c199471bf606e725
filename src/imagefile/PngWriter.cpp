#include <cerrno>
#include <png.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "image/PixelRows.h"
#include "imagefile/OutputFile.h"
#include "imagefile/PngFile.h"

namespace {

// The write and info structures, destroyed together on every way out.
struct PngWriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngWriteStructs() = default;
    PngWriteStructs(const PngWriteStructs&) = delete;
    PngWriteStructs& operator=(const PngWriteStructs&) = delete;
    ~PngWriteStructs() {
        if (png != nullptr)
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
};

// Everything one write needs, kept outside the function that holds the recovery point so that a
// jump back to it skips no destructor.
struct PngWriteJob {
    png_structp png;
    png_infop info;
    std::FILE* file;
    const DibHandle* dib;
    png_color palette[256];
    // 16-bit pictures only: their layout, read as 5-5-5 whatever masks they carry, and one row of
    // 4 x width bytes to expand it into.
    PictureLayout layout;
    std::uint8_t* rowBuffer;
    // The library's message after an error ("libpng error: ..."), set by WriteErrorHandler.
    char libraryError[256];
};

void WriteErrorHandler(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngWriteJob*>(png_get_error_ptr(png));
    std::snprintf(job->libraryError, sizeof job->libraryError, "libpng error: %s", message);
    // Returning hands the message to the library's default handler, which prints it on standard
    // error and jumps to the recovery point.
}

// Writes the whole file. False after a library error (the library's default handler has printed
// "libpng error: ..." on standard error).
bool WritePngImage(PngWriteJob* job) {
    if (setjmp(png_jmpbuf(job->png)))
        return false;
    png_structp png = job->png;
    const BitmapInfoHeader* header = DibHeader(*job->dib);
    const int bits = header->bitCount;
    const auto width = static_cast<png_uint_32>(header->width);
    const auto height = static_cast<png_uint_32>(header->height);
    png_init_io(png, job->file);
    png_set_IHDR(png, job->info, width, height, bits <= 8 ? bits : 8,
                 bits <= 8 ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (bits <= 8) {
        const int entries = 1 << bits;
        const RgbQuad* colors = DibColors(*job->dib);
        for (int i = 0; i < entries; ++i)
            job->palette[i] = png_color{colors[i].red, colors[i].green, colors[i].blue};
        png_set_PLTE(png, job->info, job->palette, entries);
    }
    png_write_info(png, job->info);
    png_set_bgr(png);
    // 32-bit rows are B G R X, and 16-bit rows are expanded to that; the library drops the fourth
    // byte itself.
    if (bits == 32 || bits == 16)
        png_set_filler(png, 0, PNG_FILLER_AFTER);

    const std::uint8_t* bottom = DibPixels(job->dib->Data());
    const auto stride = static_cast<std::size_t>(DibRowStride(bits, header->width));
    for (png_uint_32 i = 0; i < height; ++i) {
        const std::uint8_t* row = bottom + (height - 1 - i) * stride;
        if (bits == 16) {
            // Each 5-bit level times 8, as this writer has always stored them.
            ExpandRow(job->layout, static_cast<int>(height - 1 - i), 0, header->width, job->rowBuffer,
                      Widening::ShiftBy3);
            row = job->rowBuffer;
        }
        png_write_row(png, row);
    }
    png_write_end(png, job->info);
    return true;
}

} // namespace

Result<void> WritePng(const std::string& path, const DibHandle& dib) {
    if (!dib || dib.Size() < sizeof(BitmapInfoHeader))
        return Error{"Invalid input data"};
    const BitmapInfoHeader* header = DibHeader(dib);
    if (header->size != sizeof(BitmapInfoHeader) || !DibBitCountValid(header->bitCount) ||
        !DibSizeAllowed(header->width, header->height, header->bitCount))
        return Error{"Invalid input data"};
    const std::uint64_t need = sizeof(BitmapInfoHeader) + DibColorTableSize(header) +
                               DibImageSize(header->bitCount, header->width, header->height);
    if (need > dib.Size())
        return Error{"Invalid input data"};

    std::vector<std::uint8_t> rowBuffer;
    auto job = std::make_unique<PngWriteJob>();
    if (header->bitCount == 16) {
        std::optional<PictureLayout> layout = ReadLayout(dib);
        if (!layout)
            return Error{"Invalid input data"};
        layout->compression = kBiRgb;
        layout->masks = nullptr;
        job->layout = *layout;
        rowBuffer.resize(4 * static_cast<std::size_t>(header->width));
    }
    FilePtr file = CreateFileForWriting(path);
    if (!file)
        return Error{"Cannot open " + path, ErrorKind::WriteFailed, WriteErrorNumber()};
    errno = 0;
    PngWriteStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job.get(), WriteErrorHandler, nullptr);
    if (structs.png != nullptr)
        structs.info = png_create_info_struct(structs.png);
    job->png = structs.png;
    job->info = structs.info;
    job->file = file.get();
    job->dib = &dib;
    job->rowBuffer = rowBuffer.data();
    if (structs.info == nullptr) {
        DiscardFile(std::move(file), path);
        return Error{"Insufficient memory"};
    }
    if (!WritePngImage(job.get())) {
        const int error = std::ferror(job->file) ? WriteErrorNumber() : 0;
        DiscardFile(std::move(file), path);
        return Error{job->libraryError, error != 0 ? ErrorKind::WriteFailed : ErrorKind::Failed, error};
    }
    if (const int error = FinishFile(std::move(file), path); error != 0)
        return Error{"Output file write error --- out of disk space?", ErrorKind::WriteFailed, error};
    return Success();
}

int WritePngFile(const std::string& path, const DibHandle& dib) {
    return WritePng(path, dib) ? 1 : 0;
}
