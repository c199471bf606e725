#include <cerrno>
#include <cstring>

#include "imagefile/JpegErrors.h"
#include "imagefile/JpegFile.h"
#include "imagefile/OutputFile.h"

namespace {

// Everything one compression needs, kept outside the function that holds the recovery point so
// that a jump back to it skips no destructor.
struct JpegWriteJob {
    JpegErrorManager errors;
    jpeg_compress_struct cinfo;
    const DibHandle* dib;
    std::FILE* file;
    int quality;
    // Why the picture's rows could not be converted, when they could not; the library's own
    // messages are in `errors`.
    std::string conversionError;
};

// Converts the rows for CompressPicture, whose locals must need no destructors: the Result lives
// and dies here.
bool ConvertRows(JpegWriteJob* job, int rowLength, JSAMPARRAY rows) {
    const Result<void> converted = DibToRgbRows(*job->dib, rowLength, rows);
    if (!converted)
        job->conversionError = converted.error().message;
    return converted.ok();
}

// 24- and 32-bit rows go to the library as they are (its BGR and BGRX input colour spaces give
// the same file as converting them to RGB first); every other bit count is converted to RGB rows.
J_COLOR_SPACE InputColorSpace(int bitCount, int* components) {
    *components = bitCount == 32 ? 4 : 3;
    return bitCount == 32 ? JCS_EXT_BGRX : bitCount == 24 ? JCS_EXT_BGR : JCS_RGB;
}

// Compresses the whole picture into job->file. False after a library error (its message is in
// job->errors) or a failed row conversion (job->conversionError). The caller destroys the
// compressor in every case.
bool CompressPicture(JpegWriteJob* job) {
    if (setjmp(job->errors.recovery))
        return false;
    jpeg_compress_struct* cinfo = &job->cinfo;
    jpeg_create_compress(cinfo);
    jpeg_stdio_dest(cinfo, job->file);
    const BitmapInfoHeader* header = DibHeader(*job->dib);
    const auto width = static_cast<JDIMENSION>(header->width);
    const auto height = static_cast<JDIMENSION>(header->height);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->in_color_space = InputColorSpace(header->bitCount, &cinfo->input_components);
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, job->quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);

    const auto common = reinterpret_cast<j_common_ptr>(cinfo);
    JSAMPARRAY rows;
    if (cinfo->in_color_space == JCS_RGB) {
        rows = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, 3 * width, height);
        if (!ConvertRows(job, static_cast<int>(3 * width), rows))
            return false;
    } else {
        rows = static_cast<JSAMPARRAY>(
            (*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, height * sizeof(JSAMPROW)));
        const std::uint8_t* bottom = DibPixels(job->dib->Data());
        const auto stride = static_cast<std::size_t>(DibRowStride(header->bitCount, header->width));
        // Row 0 of the file is the top of the picture, the last row in memory.
        for (JDIMENSION r = 0; r < height; ++r)
            rows[r] = const_cast<JSAMPROW>(bottom + (height - 1 - r) * stride);
    }
    if (jpeg_write_scanlines(cinfo, rows, height) != height)
        return false;
    jpeg_finish_compress(cinfo);
    return true;
}

// A picture the writer can take: one of its own blocks, every row present.
bool PictureIsWhole(const DibHandle& dib) {
    if (dib.Size() < sizeof(BitmapInfoHeader))
        return false;
    const BitmapInfoHeader* header = DibHeader(dib);
    if (header->size != sizeof(BitmapInfoHeader) || header->width < 1 || header->height < 1)
        return false;
    const std::int64_t need = static_cast<std::int64_t>(sizeof(BitmapInfoHeader)) +
                              DibColorTableSize(header) +
                              DibImageSize(header->bitCount, header->width, header->height);
    return static_cast<std::uint64_t>(need) <= dib.Size();
}

} // namespace

Result<void> WriteJpeg(const std::string& path, const DibHandle& dib, int quality) {
    if (quality < 0 || quality > 100 || !dib || path.empty() || !PictureIsWhole(dib))
        return Error{"Invalid input data"};
    // Checked before the file exists, so that an unusable picture leaves no file behind.
    if (!DibBitCountValid(DibHeader(dib)->bitCount))
        return Error{"Invalid bitmap bit count"};
    FilePtr file = CreateFileForWriting(path);
    if (!file)
        return Error{"Cannot open " + path, ErrorKind::WriteFailed, WriteErrorNumber()};
    errno = 0;

    JpegWriteJob job{};
    job.cinfo.err = InstallJpegErrorManager(job.errors);
    job.dib = &dib;
    job.file = file.get();
    job.quality = quality;
    const bool compressed = CompressPicture(&job);
    jpeg_destroy_compress(&job.cinfo);
    if (!compressed) {
        // A failed write of the compressed data leaves the system's reason in errno; a
        // conversion problem has none.
        const int error = job.conversionError.empty() && std::ferror(job.file) ? WriteErrorNumber() : 0;
        DiscardFile(std::move(file), path);
        return Error{!job.conversionError.empty() ? job.conversionError : std::string(job.errors.message),
                     error != 0 ? ErrorKind::WriteFailed : ErrorKind::Failed, error};
    }
    if (const int error = FinishFile(std::move(file), path); error != 0)
        return Error{"Output file write error --- out of disk space?", ErrorKind::WriteFailed, error};
    return Success();
}

int WriteJpegFile(const std::string& path, const DibHandle& dib, int quality) {
    return WriteJpeg(path, dib, quality) ? 1 : 0;
}
