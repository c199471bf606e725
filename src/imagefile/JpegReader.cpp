#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <vector>

#include "image/J420Frame.h"
#include "image/Resample.h"
#include "imagefile/ByteSource.h"
#include "imagefile/EscapedName.h"
#include "imagefile/ExifOrientation.h"
#include "imagefile/JpegErrors.h"
#include "imagefile/JpegFile.h"
#include "imagefile/JpegHuffmanDecoder.h"
#include "imagefile/ShrinkOnLoad.h"

#include <jerror.h>

namespace {

constexpr std::size_t kSourceBlock = 65536;

// The library's data source over a ByteSource, read in blocks of 64 KiB. At the end of the data
// it hands over a made-up end-of-image marker with a warning, as the library's own file source
// does, so that a cut-off stream still gives a whole picture.
struct JpegByteSourceManager {
    jpeg_source_mgr library;
    ByteSource* source;
    JOCTET* buffer;
    bool startOfData;
};

JpegByteSourceManager* Manager(j_decompress_ptr cinfo) {
    return reinterpret_cast<JpegByteSourceManager*>(cinfo->src);
}

void InitSource(j_decompress_ptr cinfo) {
    Manager(cinfo)->startOfData = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    JpegByteSourceManager* manager = Manager(cinfo);
    std::size_t got = manager->source->Read(manager->buffer, kSourceBlock);
    if (got == 0) {
        if (manager->startOfData)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        manager->buffer[0] = 0xFF;
        manager->buffer[1] = JPEG_EOI;
        got = 2;
    }
    manager->library.next_input_byte = manager->buffer;
    manager->library.bytes_in_buffer = got;
    manager->startOfData = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* library = cinfo->src;
    if (count <= 0)
        return;
    while (count > static_cast<long>(library->bytes_in_buffer)) {
        count -= static_cast<long>(library->bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    library->next_input_byte += count;
    library->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void TermSource(j_decompress_ptr) {}

// Everything one read needs, kept outside the functions that hold the recovery point so that a
// jump back to them skips no destructor.
struct JpegReadJob {
    JpegErrorManager errors;
    jpeg_decompress_struct cinfo;
    JpegByteSourceManager source;
    int components;
    int orientation;
    ShrinkTarget target; // the box the upright picture goes into, or none
    // The size the picture is decoded at: the stored size, or M/8 of it for a target.
    int outputWidth;
    int outputHeight;
    bool fastIdct;    // decoded with the faster inverse DCT (see ShrunkByMargin)
    JSAMPROW cmykRow; // the decoder's row of four components, for CMYK and YCCK pictures
};

// EXIF orientations 5 to 8 turn the picture a quarter, so the stored width is its height upright.
bool TurnsAQuarter(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Creates the decompressor over the source, reads the header and chooses the decoded size.
// False after a library error.
bool ReadJpegHeader(JpegReadJob* job) {
    if (setjmp(job->errors.recovery))
        return false;
    jpeg_decompress_struct* cinfo = &job->cinfo;
    jpeg_create_decompress(cinfo);
    job->source.buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kSourceBlock));
    job->source.library.init_source = InitSource;
    job->source.library.fill_input_buffer = FillInputBuffer;
    job->source.library.skip_input_data = SkipInputData;
    job->source.library.resync_to_restart = jpeg_resync_to_restart;
    job->source.library.term_source = TermSource;
    cinfo->src = &job->source.library;
    // The EXIF block (APP1) is kept for its orientation; it is at most one segment, 64 KiB.
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    job->components = cinfo->num_components;
    job->orientation = 1;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            job->orientation = ExifOrientation(m->data, m->data_length);
            break;
        }
    }
    // The target is given for the picture as it stands upright.
    const bool turned = TurnsAQuarter(job->orientation);
    const int uprightWidth = static_cast<int>(turned ? cinfo->image_height : cinfo->image_width);
    const int uprightHeight = static_cast<int>(turned ? cinfo->image_width : cinfo->image_height);
    const int eighths = ShrinkScaleEighths(uprightWidth, uprightHeight, job->target);
    // A picture decoded in full but shrunk by a third or more gets the faster inverse DCT. One
    // decoded smaller keeps the accurate one: its luma goes through a reduced DCT either way, and
    // the faster one on its chroma cost a decibel for almost no time.
    job->fastIdct = eighths == 8 && ShrunkByMargin(uprightWidth, uprightHeight, job->target);
    cinfo->scale_num = static_cast<unsigned int>(eighths);
    cinfo->scale_denom = 8;
    jpeg_calc_output_dimensions(cinfo);
    job->outputWidth = static_cast<int>(cinfo->output_width);
    job->outputHeight = static_cast<int>(cinfo->output_height);
    return true;
}

// Four-component rows (the library's C M Y K, converted from YCCK where the file holds that)
// into B G R rows, by the plain conversion without colour profiles:
//
//   R = 255 (1 - C)(1 - K),  G = 255 (1 - M)(1 - K),  B = 255 (1 - Y)(1 - K)
//
// with C, M, Y, K the ink amounts as fractions of 255. Four-component files store every
// component inverted (255 meaning no ink), as Photoshop started it and other writers followed;
// other readers take them so whether or not the file has an Adobe segment, and so does this one.
// The stored values therefore already are 255 (1 - C) and so on; products are rounded as
// t = a b + 128, (t + (t >> 8)) >> 8.
void StoreCmykRow(const JSAMPLE* in, std::uint8_t* out, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
        for (int c = 0; c < 3; ++c) {
            const unsigned t = unsigned(in[2 - c]) * in[3] + 128;
            out[c] = static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
        }
    }
}

// Starts the decoder. Colour comes out of the library as B G R directly; with `colourRows`
// greyscale does too, otherwise it comes out as decoded, as do other component counts; CMYK gets
// a row buffer to be converted from. False after a library error or when the output would not
// match the size chosen for it.
bool StartJpegDecode(JpegReadJob* job, bool colourRows) {
    if (setjmp(job->errors.recovery))
        return false;
    jpeg_decompress_struct* cinfo = &job->cinfo;
    if (cinfo->out_color_space == JCS_RGB || (colourRows && cinfo->out_color_space == JCS_GRAYSCALE))
        cinfo->out_color_space = JCS_EXT_BGR;
    const int components = colourRows && job->components == 1 ? 3 : job->components;
    // The faster inverse DCT rounds a little differently, which the shrinking averages away.
    if (job->fastIdct)
        cinfo->dct_method = JDCT_IFAST;
    jpeg_start_decompress(cinfo);
    UseFastJpegHuffmanDecoder(cinfo);
    if (cinfo->output_components != components ||
        cinfo->output_width != static_cast<JDIMENSION>(job->outputWidth) ||
        cinfo->output_height != static_cast<JDIMENSION>(job->outputHeight)) {
        SetJpegMessage(job->errors, "Unexpected decoder output");
        return false;
    }
    if (job->components == 4)
        job->cmykRow = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                   cinfo->output_width * 4, 1)[0];
    return true;
}

// Decodes the next scan line into `into`. False after a library error.
bool ReadJpegScanline(JpegReadJob* job, JSAMPROW into) {
    if (setjmp(job->errors.recovery))
        return false;
    // The source never suspends, so every call delivers its row.
    if (jpeg_read_scanlines(&job->cinfo, &into, 1) != 1) {
        SetJpegMessage(job->errors, "Scan line not delivered");
        return false;
    }
    return true;
}

// Decodes the next scan line into `row`, CMYK through the row buffer. False after a library
// error.
bool ReadJpegRow(JpegReadJob* job, std::uint8_t* row) {
    if (!ReadJpegScanline(job, job->cmykRow != nullptr ? job->cmykRow : row))
        return false;
    if (job->cmykRow != nullptr)
        StoreCmykRow(job->cmykRow, row, job->cinfo.output_width);
    return true;
}

// Reads the rest of the stream after the last scan line. False after a library error.
bool FinishJpegDecode(JpegReadJob* job) {
    if (setjmp(job->errors.recovery))
        return false;
    jpeg_finish_decompress(&job->cinfo);
    return true;
}

// Decodes every scan line into the picture whose bottom row is at `bottom` (top row first into
// the last row in memory).
bool DecodeJpegRows(JpegReadJob* job, std::uint8_t* bottom, std::size_t stride) {
    if (!StartJpegDecode(job, false))
        return false;
    const std::size_t height = static_cast<std::size_t>(job->outputHeight);
    for (std::size_t y = 0; y < height; ++y) {
        if (!ReadJpegRow(job, bottom + (height - 1 - y) * stride))
            return false;
    }
    return FinishJpegDecode(job);
}

// The decoder's rows as the resampler takes them.
class JpegRows final : public PictureRowSupplier {
  public:
    explicit JpegRows(JpegReadJob* job) : job_(job) {}
    bool NextRow(std::uint8_t* bgr) override {
        failed_ = failed_ || !ReadJpegRow(job_, bgr);
        return !failed_;
    }
    bool Failed() const { return failed_; }

  private:
    JpegReadJob* job_;
    bool failed_ = false;
};

// Leaves the source at a start-of-image marker hidden behind padding that begins with two zero
// bytes (at most 500 pairs, the marker at an even offset), or at the start of the data.
void SkipToJpegStart(ByteSource& source) {
    const std::uint64_t start = source.Tell();
    std::uint8_t pair[2];
    if (source.Read(pair, 2) < 2)
        return;
    const auto isStart = [&] { return pair[0] == 0xFF && pair[1] == 0xD8; };
    if (isStart()) {
        source.Seek(source.Tell() - 2);
        return;
    }
    if (pair[0] != 0 || pair[1] != 0) {
        source.Seek(start);
        return;
    }
    for (int i = 0; i < 500; ++i) {
        if (source.Read(pair, 2) == 2 && isStart()) {
            source.Seek(source.Tell() - 2);
            return;
        }
    }
    source.Seek(start);
}

// The bit count of the picture made of a stream with this many components: four components
// (CMYK, YCCK) are converted to colour.
int BitCountFor(int components) {
    return components == 4 ? 24 : 8 * components;
}

// The error for a picture whose pixels would not fit the limit.
Error TooLargeError(std::int64_t width, std::int64_t height, int components) {
    char message[JMSG_LENGTH_MAX];
    std::snprintf(message, sizeof message, "Picture of %lld x %lld pixels and %d components is too large",
                  static_cast<long long>(width), static_cast<long long>(height), components);
    return Error{message, ErrorKind::TooLarge};
}

// The picture as a whole, after its header, turned upright.
Result<DibHandle> DecodeWholePicture(JpegReadJob& job, std::uint64_t maxPixelBytes) {
    const int bitCount = BitCountFor(job.components);
    const std::int64_t width = job.outputWidth;
    const std::int64_t height = job.outputHeight;
    // Refused before anything is decoded: a tiny file may claim an enormous picture.
    if (!DibSizeAllowed(width, height, bitCount) ||
        static_cast<std::uint64_t>(DibImageSize(bitCount, width, height)) > maxPixelBytes)
        return TooLargeError(width, height, job.components);
    // The decoder writes every row in full.
    DibHandle dib = DibCreateUnfilled(static_cast<int>(width), static_cast<int>(height), bitCount);
    if (!dib)
        return Error{"Insufficient memory"};
    if (job.components == 1)
        DibFillGrayTable(dib.Data(), 256);
    if (!DecodeJpegRows(&job, DibPixels(dib.Data()), static_cast<std::size_t>(DibRowStride(bitCount, width))))
        return Error{job.errors.message};
    if (job.orientation != 1) {
        DibHandle upright = ApplyOrientation(dib, job.orientation);
        if (!upright)
            return Error{"Insufficient memory"};
        return upright;
    }
    return dib;
}

// The picture `use` makes of the rows as they are decoded: the picture is never held whole.
Result<DibHandle> DecodeThrough(JpegReadJob& job, std::uint64_t maxPixelBytes, const JpegRowsUse& use) {
    const std::int64_t width = job.outputWidth;
    const std::int64_t height = job.outputHeight;
    // The same pictures are refused as by a whole decode, and what is made must fit the limit.
    if (!DibSizeAllowed(width, height, 24) ||
        static_cast<std::uint64_t>(DibImageSize(24, width, height)) > kMaxPictureBytes ||
        use.madeBytes(job.outputWidth, job.outputHeight) > maxPixelBytes)
        return TooLargeError(width, height, job.components);
    if (!StartJpegDecode(&job, true))
        return Error{job.errors.message};
    JpegRows rows(&job);
    DibHandle made = use.fromRows(rows, job.outputWidth, job.outputHeight);
    if (rows.Failed())
        return Error{job.errors.message};
    if (!made)
        return Error{"Insufficient memory"};
    // The rows below the last one the use needed, then the end of the stream, as a whole
    // decode reads them.
    std::vector<std::uint8_t> spare(static_cast<std::size_t>(width) * 3);
    while (job.cinfo.output_scanline < job.cinfo.output_height) {
        if (!ReadJpegRow(&job, spare.data()))
            return Error{job.errors.message};
    }
    if (!FinishJpegDecode(&job))
        return Error{job.errors.message};
    return made;
}

// True when the picture's components are Y Cb Cr and each colour plane, at the size the decoder
// gives it, covers the luma plane a whole number of times on each axis: then the planes can be
// resized on their own and stay aligned. Known from the header, before anything is decoded.
//
// At a reduced scale the decoder brings 4:2:0 colour planes up to the luma size in its inverse
// DCT (it does not upsample them after it); they are then simply resized from that size.
bool PlanesFitJ420(const JpegReadJob& job) {
    const jpeg_decompress_struct& cinfo = job.cinfo;
    if (job.components != 3 || cinfo.jpeg_color_space != JCS_YCbCr || job.orientation != 1)
        return false;
    const jpeg_component_info* luma = &cinfo.comp_info[0];
    const JDIMENSION width = luma->downsampled_width, height = luma->downsampled_height;
    if (width != static_cast<JDIMENSION>(job.outputWidth) ||
        height != static_cast<JDIMENSION>(job.outputHeight))
        return false;
    for (int c = 1; c < 3; ++c) {
        const jpeg_component_info* chroma = &cinfo.comp_info[c];
        if (chroma->downsampled_width == 0 || chroma->downsampled_height == 0 ||
            width % chroma->downsampled_width != 0 || height % chroma->downsampled_height != 0)
            return false;
    }
    return true;
}

// Starts the decoder for raw Y Cb Cr planes. False after a library error.
bool StartJpegRawDecode(JpegReadJob* job) {
    if (setjmp(job->errors.recovery))
        return false;
    jpeg_decompress_struct* cinfo = &job->cinfo;
    cinfo->raw_data_out = TRUE;
    cinfo->out_color_space = JCS_YCbCr;
    if (job->fastIdct)
        cinfo->dct_method = JDCT_IFAST;
    jpeg_start_decompress(cinfo);
    UseFastJpegHuffmanDecoder(cinfo);
    return true;
}

// Decodes the next band of rows of every plane into `planes`. False after a library error.
bool ReadJpegRawBand(JpegReadJob* job, JSAMPIMAGE planes, JDIMENSION rows) {
    if (setjmp(job->errors.recovery))
        return false;
    if (jpeg_read_raw_data(&job->cinfo, planes, rows) == 0) {
        SetJpegMessage(job->errors, "Scan lines not delivered");
        return false;
    }
    return true;
}

// The decoder's Y Cb Cr planes as the resampler takes them: the rows of each plane from the
// oldest one still asked for to the newest decoded, a band of every plane at a time. The bands
// come in the order the planes are drawn, so each plane holds a few bands' rows at most.
class JpegPlaneRows final : public PlaneRowSupplier {
  public:
    explicit JpegPlaneRows(JpegReadJob* job) : job_(job) {
        const jpeg_decompress_struct& cinfo = job->cinfo;
        // Each call hands over one row of blocks of every component: v_samp_factor x DCT size
        // rows, each as wide as the component's blocks (past its last sample).
        band_ = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size);
        for (int c = 0; c < 3; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            planes_[c].rowBytes = static_cast<std::size_t>(comp.width_in_blocks) * comp.DCT_scaled_size;
            planes_[c].rowsPerBand = comp.v_samp_factor * comp.DCT_scaled_size;
        }
    }
    const std::uint8_t* Row(int plane, int y, int keepFrom) override {
        Plane& p = planes_[plane];
        while (p.first < keepFrom && !p.rows.empty()) {
            p.spare.push_back(std::move(p.rows.front()));
            p.rows.pop_front();
            ++p.first;
        }
        while (!failed_ && y >= p.first + static_cast<int>(p.rows.size()))
            failed_ = !ReadBand();
        if (failed_ || y < p.first)
            return nullptr;
        return p.rows[static_cast<std::size_t>(y - p.first)].data();
    }
    bool Failed() const { return failed_; }
    // Reads the bands no plane asked for, as a whole decode reads them. False after a library
    // error.
    bool ReadRest() {
        while (!failed_ && job_->cinfo.output_scanline < job_->cinfo.output_height) {
            for (Plane& p : planes_) {
                p.spare.insert(p.spare.end(), std::make_move_iterator(p.rows.begin()),
                               std::make_move_iterator(p.rows.end()));
                p.first += static_cast<int>(p.rows.size());
                p.rows.clear();
            }
            failed_ = !ReadBand();
        }
        return !failed_;
    }

  private:
    struct Plane {
        std::deque<std::vector<std::uint8_t>> rows; // rows first, first + 1, ...
        std::vector<std::vector<std::uint8_t>> spare;
        int first = 0;
        std::size_t rowBytes = 0;
        int rowsPerBand = 0;
        std::vector<JSAMPROW> band;
    };

    // Decodes the next band of every plane onto the end of its rows.
    bool ReadBand() {
        JSAMPARRAY bands[3];
        for (int c = 0; c < 3; ++c) {
            Plane& p = planes_[c];
            p.band.clear();
            for (int r = 0; r < p.rowsPerBand; ++r) {
                if (p.spare.empty()) {
                    p.rows.emplace_back(p.rowBytes);
                } else {
                    p.rows.push_back(std::move(p.spare.back()));
                    p.spare.pop_back();
                }
                p.band.push_back(p.rows.back().data());
            }
            bands[c] = p.band.data();
        }
        return ReadJpegRawBand(job_, bands, band_);
    }

    JpegReadJob* job_;
    JDIMENSION band_ = 0;
    Plane planes_[3];
    bool failed_ = false;
};

// What the use makes of the Y Cb Cr planes, their rows handed out as they are decoded.
Result<DibHandle> DecodePlanesThrough(JpegReadJob& job, std::uint64_t maxPixelBytes, const JpegRowsUse& use) {
    if (!DibSizeAllowed(job.outputWidth, job.outputHeight, 24) ||
        static_cast<std::uint64_t>(DibImageSize(24, job.outputWidth, job.outputHeight)) > kMaxPictureBytes ||
        use.madeBytes(job.outputWidth, job.outputHeight) > maxPixelBytes)
        return TooLargeError(job.outputWidth, job.outputHeight, job.components);
    if (!StartJpegRawDecode(&job))
        return Error{job.errors.message};
    PlaneSize planes[3];
    for (int c = 0; c < 3; ++c)
        planes[c] = {static_cast<int>(job.cinfo.comp_info[c].downsampled_width),
                     static_cast<int>(job.cinfo.comp_info[c].downsampled_height)};
    JpegPlaneRows rows(&job);
    DibHandle made = use.fromPlanes(rows, planes, job.outputWidth, job.outputHeight);
    if (rows.Failed())
        return Error{job.errors.message};
    if (!made)
        return Error{"Insufficient memory"};
    if (!rows.ReadRest() || !FinishJpegDecode(&job))
        return Error{job.errors.message};
    return made;
}

// Reads the picture whole, or through `use` when one is given. A picture with an orientation
// other than 1 is turned as a whole, so it is decoded whole and then given to the use whole.
Result<DibHandle> ReadJpegSource(ByteSource& source, std::uint64_t maxPixelBytes, const ShrinkTarget& target,
                                 const JpegRowsUse* use = nullptr) {
    SkipToJpegStart(source);
    JpegReadJob job{};
    job.cinfo.err = InstallJpegErrorManager(job.errors);
    job.source.source = &source;
    job.target = target;

    Result<DibHandle> read = Error{""};
    bool made = false;
    if (!ReadJpegHeader(&job)) {
        read = Error{job.errors.message};
    } else if (use != nullptr && use->fromPlanes && PlanesFitJ420(job) &&
               use->takesPlanes(job.outputWidth, job.outputHeight)) {
        read = DecodePlanesThrough(job, maxPixelBytes, *use);
        made = true;
    } else if (use != nullptr && job.orientation == 1 && use->takesRows(job.outputWidth, job.outputHeight)) {
        read = DecodeThrough(job, maxPixelBytes, *use);
        made = true;
    } else {
        read = DecodeWholePicture(job, maxPixelBytes);
    }
    jpeg_destroy_decompress(&job.cinfo);
    if (read && use != nullptr && !made) {
        const BitmapInfoHeader* header = DibHeader(*read);
        if (use->madeBytes(header->width, header->height) > maxPixelBytes)
            return TooLargeError(header->width, header->height, job.components);
        DibHandle whole = use->fromWhole(std::move(*read));
        if (!whole)
            return Error{"Insufficient memory"};
        return whole;
    }
    return read;
}

// Opens and reads the file; `reportMissing` also puts the "can't open" line on standard error.
Result<DibHandle> ReadJpegAt(const std::string& path, std::uint64_t maxPixelBytes, bool reportMissing,
                             const ShrinkTarget& target = {}, const JpegRowsUse* use = nullptr) {
    FilePtr file = OpenFileForReading(path);
    if (!file) {
        const std::string reason = "can't open " + EscapedName(path);
        if (reportMissing)
            std::fprintf(stderr, "%s\n", reason.c_str());
        return Error{reason};
    }
    return ReadFromFile(std::move(file), path, [maxPixelBytes, &target, use](ByteSource& source) {
        return ReadJpegSource(source, maxPixelBytes, target, use);
    });
}

} // namespace

Result<DibHandle> ReadJpeg(const std::string& path, std::uint64_t maxPixelBytes) {
    return ReadJpegAt(path, maxPixelBytes, false);
}

Result<DibHandle> ReadListJpeg(const std::string& path, std::uint64_t maxPixelBytes) {
    return ReadJpegAt(path, maxPixelBytes, true);
}

Result<DibHandle> ReadListJpegForTarget(const std::string& path, std::uint64_t maxPixelBytes,
                                        const ShrinkTarget& target) {
    return ReadJpegAt(path, maxPixelBytes, true, target);
}

Result<DibHandle> ReadListJpegThrough(const std::string& path, std::uint64_t maxPixelBytes,
                                      const ShrinkTarget& target, const JpegRowsUse& use) {
    return ReadJpegAt(path, maxPixelBytes, true, target, &use);
}

Result<DibHandle> ReadListJpegToFrame(const std::string& path, std::uint64_t maxPixelBytes,
                                      const JpegFrame& frame) {
    ShrinkTarget target;
    if (frame.shrink)
        target = {frame.width, frame.height, frame.resizeMode != kResizeStretch};
    const RgbQuad black{};
    JpegRowsUse use;
    use.madeBytes = [&frame](int, int) {
        return DibSizeAllowed(frame.width, frame.height, 32)
                   ? static_cast<std::uint64_t>(DibImageSize(32, frame.width, frame.height))
                   : UINT64_MAX;
    };
    use.takesRows = [](int, int) { return true; };
    use.fromRows = [&frame, &black](PictureRowSupplier& rows, int width, int height) {
        return ResizeRowsToFrame(rows, width, height, frame.width, frame.height, frame.resizeMode, &black);
    };
    use.fromWhole = [&frame, &black](DibHandle whole) {
        return ResizeToFrame(whole, frame.width, frame.height, frame.resizeMode, &black, 0);
    };
    if (frame.j420) {
        use.takesPlanes = [&frame](int width, int height) {
            return J420FrameFits(width, height, frame.width, frame.height, frame.resizeMode);
        };
        use.fromPlanes = [&frame](PlaneRowSupplier& rows, const PlaneSize(&planes)[3], int width,
                                  int height) {
            return ResizePlaneRowsToJ420(rows, planes, width, height, frame.width, frame.height,
                                         frame.resizeMode);
        };
    }
    return ReadListJpegThrough(path, maxPixelBytes, target, use);
}

DibHandle ReadJpegFile(const std::string& path) {
    return ReadListJpeg(path).value_or({});
}

Result<DibHandle> ReadJpegMemory(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixelBytes) {
    MemoryByteSource source(data, size);
    return ReadJpegSource(source, maxPixelBytes, {});
}

Result<DibHandle> ReadJpegStream(ByteSource& source, std::uint64_t maxPixelBytes) {
    return ReadJpegSource(source, maxPixelBytes, {});
}

Result<JpegPictureShape> ReadJpegShape(ByteSource& source) {
    SkipToJpegStart(source);
    JpegReadJob job{};
    job.cinfo.err = InstallJpegErrorManager(job.errors);
    job.source.source = &source;
    const bool ok = ReadJpegHeader(&job);
    JpegPictureShape shape;
    if (ok) {
        // Orientations 5 to 8 turn the picture a quarter round or mirror it about a diagonal.
        const bool swap = job.orientation >= 5;
        shape.width = static_cast<int>(swap ? job.cinfo.image_height : job.cinfo.image_width);
        shape.height = static_cast<int>(swap ? job.cinfo.image_width : job.cinfo.image_height);
        shape.bitCount = BitCountFor(job.components);
        shape.orientation = job.orientation;
    }
    jpeg_destroy_decompress(&job.cinfo);
    if (!ok)
        return Error{job.errors.message};
    return shape;
}

Result<void> ReadJpegStreamInto(ByteSource& source, const JpegPictureShape& shape, std::uint8_t* bottom,
                                std::size_t stride) {
    SkipToJpegStart(source);
    JpegReadJob job{};
    job.cinfo.err = InstallJpegErrorManager(job.errors);
    job.source.source = &source;
    bool ok = ReadJpegHeader(&job);
    if (ok && (job.orientation != 1 || shape.orientation != 1 ||
               static_cast<int>(job.cinfo.image_width) != shape.width ||
               static_cast<int>(job.cinfo.image_height) != shape.height ||
               BitCountFor(job.components) != shape.bitCount)) {
        SetJpegMessage(job.errors, "The picture differs from its header");
        ok = false;
    }
    if (ok)
        ok = DecodeJpegRows(&job, bottom, stride);
    jpeg_destroy_decompress(&job.cinfo);
    if (!ok)
        return Error{job.errors.message};
    return Success();
}
