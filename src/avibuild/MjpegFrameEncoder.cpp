#include "avibuild/MjpegFrameEncoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
// These two need jpeglib.h first.
#include <jerror.h>
#include <jpegint.h>

#include "avibuild/BgrToYuv420.h"
#include "avibuild/JpegCoefficientPruning.h"
#include "avibuild/JpegForwardDct.h"
#include "avibuild/JpegSymbolCounts.h"
#include "image/Dib.h"
#include "image/J420Frame.h"

// The library's table maker. It is exported by the library (as it has been since the first
// libjpeg versions), but declared only in a header the library keeps to itself.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

// The MPEG-1 default intra matrix, row by row. Motion JPEG quantises with it scaled by the
// quantiser: step = matrix * quantiser / 8.
constexpr std::uint8_t kIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, //
    16, 16, 22, 24, 27, 29, 34, 37, //
    19, 22, 26, 27, 29, 34, 34, 38, //
    22, 22, 26, 27, 29, 34, 37, 40, //
    22, 26, 27, 29, 32, 35, 40, 48, //
    26, 27, 29, 32, 35, 40, 48, 58, //
    26, 27, 29, 34, 38, 46, 56, 69, //
    27, 29, 35, 38, 46, 56, 69, 83, //
};
// The DC coefficient keeps a step of 8 at every quantiser (8-bit DC precision).
constexpr std::uint16_t kDcStep = 8;

struct FreeBlock {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

} // namespace

// Everything the library touches, in one block whose address never changes: the library keeps
// pointers to the error manager and the destination.
struct MjpegFrameEncoder::State {
    struct Errors {
        jpeg_error_mgr library;
        std::jmp_buf recovery;
        char message[JMSG_LENGTH_MAX];
    } errors;
    struct Destination {
        jpeg_destination_mgr library;
        State* state;
    } destination;
    jpeg_compress_struct cinfo;
    bool created = false;
    int width = 0;
    int height = 0;
    int bitCount = 0;
    std::size_t stride = 0;
    std::vector<JSAMPROW> rows; // top row first
    // For Y Cb Cr frames: one band of rows of each plane (16 of Y, 8 of Cb and Cr) as the library
    // takes them, and, for a width the blocks do not divide, those rows copied out with their
    // last sample repeated to the blocks' edge (the library reads whole blocks).
    JSAMPROW bandRows[3][16] = {};
    std::vector<std::uint8_t> padded;
    // For B G R frames of even size: the conversion into Y Cb Cr planes, a band at a time into
    // `padded` (the band's 16 rows of Y, then 8 of Cb, then 8 of Cr, each row as long as the
    // library reads it). Null for odd sizes, whose frames the library converts itself.
    std::unique_ptr<BgrToYuv420Converter> converter;
    // The compressed frame. Grown by the destination while the library writes, so it is a
    // malloc block: growing it must not throw through the library's frames.
    std::unique_ptr<std::uint8_t, FreeBlock> buffer;
    std::size_t capacity = 0;
    std::size_t used = 0;
    // The frame's Huffman symbols, counted per DC and per AC table, and the DC coefficient of
    // the last block of each component (see CountSymbolsHere). No counter: the library counts.
    JpegBlockSymbolCounter counter = nullptr;
    MjpegFrameEncoder::SymbolCounting counting = MjpegFrameEncoder::SymbolCounting::Library;
    MjpegFrameEncoder::SymbolCounting lastCounting = MjpegFrameEncoder::SymbolCounting::Library;
    long dcCounts[NUM_HUFF_TBLS][kJpegSymbolCountSize];
    long acCounts[NUM_HUFF_TBLS][kJpegSymbolCountSize];
    int lastDc[MAX_COMPS_IN_SCAN];
    // The multipliers of the stream's quantisation table.
    JpegQuantMultipliers multipliers{};
    // The code lengths by which each AC table's coefficients are pruned (JpegCoefficientPruning.h):
    // those of the standard tables, as the library sets them up before any frame's own are made.
    JpegCoefficientRates rates[NUM_HUFF_TBLS];

    ~State() {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
};

namespace {

using State = MjpegFrameEncoder::State;

State* StateOf(j_compress_ptr cinfo) {
    return reinterpret_cast<State::Destination*>(cinfo->dest)->state;
}

[[noreturn]] void JumpToRecovery(j_common_ptr cinfo) {
    // The error manager is the first member of Errors, so the library's pointer is all of it.
    auto* errors = reinterpret_cast<State::Errors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->recovery, 1);
}

// Warnings (none are expected while compressing) are not printed.
void IgnoreMessage(j_common_ptr) {}

void StartFrame(j_compress_ptr cinfo) {
    State* s = StateOf(cinfo);
    cinfo->dest->next_output_byte = s->buffer.get();
    cinfo->dest->free_in_buffer = s->capacity;
}

// The library has filled the whole buffer: it doubles, and the frame goes on in the new half.
boolean GrowBuffer(j_compress_ptr cinfo) {
    State* s = StateOf(cinfo);
    const std::size_t grown = s->capacity * 2;
    auto* block = static_cast<std::uint8_t*>(std::realloc(s->buffer.get(), grown));
    if (block == nullptr)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    (void)s->buffer.release();
    s->buffer.reset(block);
    cinfo->dest->next_output_byte = block + s->capacity;
    cinfo->dest->free_in_buffer = grown - s->capacity;
    s->capacity = grown;
    return TRUE;
}

void EndFrame(j_compress_ptr cinfo) {
    State* s = StateOf(cinfo);
    s->used = s->capacity - cinfo->dest->free_in_buffer;
}

// Sets up the compressor once for every frame of the stream. False after a library error.
// The pruning rates of one of the compressor's AC tables.
JpegCoefficientRates RatesOfTable(const JHUFF_TBL& table, float lambda) {
    std::uint8_t bits[17];
    std::copy(std::begin(table.bits), std::end(table.bits), bits);
    return MakeJpegCoefficientRates(bits, table.huffval, lambda);
}

bool SetUpCompressor(State* s, int width, int height, int bitCount, int quantiser) {
    if (setjmp(s->errors.recovery))
        return false;
    jpeg_compress_struct* cinfo = &s->cinfo;
    jpeg_create_compress(cinfo);
    s->created = true;
    cinfo->dest = &s->destination.library;
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = bitCount / 8;
    cinfo->in_color_space = bitCount == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    // Y Cb Cr, luma sampled 2 x 2 (4:2:0), Huffman tables made for each frame. The tables come
    // from a pass over the frame's quantised coefficients, which the encoder's own DCT and
    // quantiser make (UseOwnDct), so they fit what is written.
    jpeg_set_defaults(cinfo);
    cinfo->optimize_coding = TRUE;
    std::uint16_t steps[64];
    MjpegFrameEncoder::QuantTable(quantiser, steps);
    unsigned int table[64];
    std::copy(std::begin(steps), std::end(steps), table);
    jpeg_add_quant_table(cinfo, 0, table, 100, TRUE);
    s->multipliers = MakeJpegQuantMultipliers(steps);
    for (int c = 0; c < cinfo->num_components; ++c)
        cinfo->comp_info[c].quant_tbl_no = 0;
    // jpeg_set_defaults has given luma AC table 0 and both chroma components table 1, each the
    // standard one; the frames' own tables are made into the same places later.
    for (int c = 0; c < cinfo->num_components; ++c) {
        const int t = cinfo->comp_info[c].ac_tbl_no;
        const JHUFF_TBL* table = cinfo->ac_huff_tbl_ptrs[t];
        if (table == nullptr)
            ERREXIT1(cinfo, JERR_NO_HUFF_TABLE, t);
        s->rates[t] = RatesOfTable(*table, c == 0 ? MjpegFrameEncoder::kLumaPruningLambda
                                                  : MjpegFrameEncoder::kChromaPruningLambda);
    }
    return true;
}

// The DCT and the quantisation are the encoder's own (JpegForwardDct.h): the compressor's
// forward-DCT method is replaced once jpeg_start_compress has set it up, as the statistics pass's
// methods are below. Every component uses table 0, whose multipliers State holds.
void ForwardDctHere(j_compress_ptr cinfo, jpeg_component_info* component, JSAMPARRAY rows, JBLOCKROW blocks,
                    JDIMENSION firstRow, JDIMENSION firstColumn, JDIMENSION count) {
    State* s = StateOf(cinfo);
    if (component->quant_tbl_no != 0)
        ERREXIT1(cinfo, JERR_NO_QUANT_TABLE, component->quant_tbl_no);
    static_assert(sizeof(JBLOCK) == 64 * sizeof(std::int16_t));
    JpegForwardDctQuantize(rows + firstRow, firstColumn, count, s->multipliers,
                           &s->rates[component->ac_tbl_no], reinterpret_cast<std::int16_t(*)[64]>(blocks));
}

// Called after jpeg_start_compress, before the first row is written.
void UseOwnDct(j_compress_ptr cinfo) {
    if (cinfo->fdct == nullptr)
        ERREXIT(cinfo, JERR_NOT_COMPILED);
    cinfo->fdct->forward_DCT = ForwardDctHere;
}

// The statistics pass, done here instead of by the library. With optimised coding
// jpeg_start_compress begins a first pass that only counts the Huffman symbols of every block
// (the library's entropy coder is then in its "gather statistics" state), makes the tables from
// the counts when the pass ends, and then starts the pass that writes the frame, for which the
// entropy coder sets up its own writing methods again. So replacing the coder's two methods of
// the first pass, once jpeg_start_compress has returned, changes the counting alone. That pass is
// taken over only when it is the simple one this encoder asks for: one Huffman-coded sequential
// scan of 8-bit samples without restart markers (where the DC prediction would start afresh);
// anything else keeps the library's own pass.
bool StatisticsPassIsOurs(j_compress_ptr cinfo) {
    return cinfo->optimize_coding && !cinfo->arith_code && !cinfo->progressive_mode &&
           cinfo->num_scans == 1 && cinfo->restart_interval == 0 && cinfo->data_precision == 8 &&
           cinfo->master != nullptr && !cinfo->master->is_last_pass && cinfo->entropy != nullptr &&
           cinfo->comps_in_scan == cinfo->num_components && cinfo->comps_in_scan <= MAX_COMPS_IN_SCAN;
}

// The library's encode_mcu of the statistics pass: one MCU's blocks counted. Each block's DC
// coefficient is coded as its difference from the previous block of the same component.
boolean CountMcuSymbols(j_compress_ptr cinfo, JBLOCKROW* mcu) {
    State* s = StateOf(cinfo);
    for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
        const int c = cinfo->MCU_membership[b];
        const jpeg_component_info* component = cinfo->cur_comp_info[c];
        const JCOEF* block = mcu[b][0];
        if (!s->counter(block, block[0] - s->lastDc[c], s->dcCounts[component->dc_tbl_no],
                        s->acCounts[component->ac_tbl_no]))
            ERREXIT(cinfo, JERR_BAD_DCT_COEF);
        s->lastDc[c] = block[0];
    }
    return TRUE;
}

// One table made from its counts, once: the table maker uses up the counts it is given.
void MakeTable(j_compress_ptr cinfo, JHUFF_TBL*& table, long* counts, bool& made) {
    if (made)
        return;
    if (table == nullptr)
        table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
    jpeg_gen_optimal_table(cinfo, table, counts); // marks the table to be written, too
    made = true;
}

// The library's finish_pass of the statistics pass: the tables of the scan made from the counts.
void MakeTablesFromCounts(j_compress_ptr cinfo) {
    State* s = StateOf(cinfo);
    bool dcMade[NUM_HUFF_TBLS] = {}, acMade[NUM_HUFF_TBLS] = {};
    for (int c = 0; c < cinfo->comps_in_scan; ++c) {
        const int dc = cinfo->cur_comp_info[c]->dc_tbl_no, ac = cinfo->cur_comp_info[c]->ac_tbl_no;
        MakeTable(cinfo, cinfo->dc_huff_tbl_ptrs[dc], s->dcCounts[dc], dcMade[dc]);
        MakeTable(cinfo, cinfo->ac_huff_tbl_ptrs[ac], s->acCounts[ac], acMade[ac]);
    }
}

// Takes over the statistics pass that jpeg_start_compress has begun, when this encoder counts
// and the pass is one it can count. The library has checked the table numbers when it began the
// pass (0..3).
void CountSymbolsHere(State* s) {
    j_compress_ptr cinfo = &s->cinfo;
    s->lastCounting = MjpegFrameEncoder::SymbolCounting::Library;
    if (s->counter == nullptr || !StatisticsPassIsOurs(cinfo))
        return;
    s->lastCounting = s->counting;
    std::fill(&s->dcCounts[0][0], &s->dcCounts[0][0] + NUM_HUFF_TBLS * kJpegSymbolCountSize, 0L);
    std::fill(&s->acCounts[0][0], &s->acCounts[0][0] + NUM_HUFF_TBLS * kJpegSymbolCountSize, 0L);
    std::fill(std::begin(s->lastDc), std::end(s->lastDc), 0);
    cinfo->entropy->encode_mcu = CountMcuSymbols;
    cinfo->entropy->finish_pass = MakeTablesFromCounts;
}

// Compresses the rows in s->rows. False after a library error; the compressor is then reset.
bool CompressFrame(State* s) {
    if (setjmp(s->errors.recovery)) {
        jpeg_abort_compress(&s->cinfo);
        return false;
    }
    jpeg_start_compress(&s->cinfo, TRUE);
    UseOwnDct(&s->cinfo);
    CountSymbolsHere(s);
    jpeg_write_scanlines(&s->cinfo, s->rows.data(), static_cast<JDIMENSION>(s->height));
    jpeg_finish_compress(&s->cinfo);
    return true;
}

// Compresses a Y Cb Cr frame, one band of 16 rows at a time, the rows of each band given by
// `band` (which fills s->bandRows for the band starting at that row). The compressor takes raw
// components for this frame only. False after a library error; the compressor is then reset.
template <typename Band> bool CompressPlanes(State* s, Band band) {
    jpeg_compress_struct* cinfo = &s->cinfo;
    const auto restore = [&] {
        cinfo->raw_data_in = FALSE;
        cinfo->in_color_space = s->bitCount == 32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
        cinfo->input_components = s->bitCount / 8;
    };
    if (setjmp(s->errors.recovery)) {
        jpeg_abort_compress(cinfo);
        restore();
        return false;
    }
    // The components (Y sampled 2 x 2, Cb and Cr 1 x 1) and tables stay as jpeg_set_defaults
    // and SetUpCompressor made them; only the input changes.
    cinfo->raw_data_in = TRUE;
    cinfo->in_color_space = JCS_YCbCr;
    cinfo->input_components = 3;
    jpeg_start_compress(cinfo, TRUE);
    UseOwnDct(cinfo);
    CountSymbolsHere(s);
    JSAMPARRAY planes[3] = {s->bandRows[0], s->bandRows[1], s->bandRows[2]};
    while (cinfo->next_scanline < cinfo->image_height) {
        band(static_cast<int>(cinfo->next_scanline));
        jpeg_write_raw_data(cinfo, planes, 16);
    }
    jpeg_finish_compress(cinfo);
    restore();
    return true;
}

// Fills a row's samples from `width` to `room` with its last one: the library reads each row to
// the end of its last block.
void RepeatLastSample(std::uint8_t* row, int width, int room) {
    std::memset(row + width, row[width - 1], static_cast<std::size_t>(room - width));
}

} // namespace

JpegCoefficientRates MjpegFrameEncoder::StandardPruningRates(int table, float lambda) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    const JpegCoefficientRates rates = RatesOfTable(*cinfo.ac_huff_tbl_ptrs[table], lambda);
    jpeg_destroy_compress(&cinfo);
    return rates;
}

void MjpegFrameEncoder::QuantTable(int quantiser, std::uint16_t (&table)[64]) {
    table[0] = kDcStep;
    for (int i = 1; i < 64; ++i)
        table[i] = static_cast<std::uint16_t>(std::clamp(kIntraMatrix[i] * quantiser / 8, 1, 255));
}

MjpegFrameEncoder::MjpegFrameEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
MjpegFrameEncoder::~MjpegFrameEncoder() = default;

Result<std::unique_ptr<MjpegFrameEncoder>> MjpegFrameEncoder::Open(int width, int height, int bitCount,
                                                                   int quantiser, SymbolCounting counting) {
    if (bitCount != 24 && bitCount != 32)
        return Error{"Motion JPEG frames are made from 24- or 32-bit pictures"};
    // Baseline JPEG holds at most 65,535 rows and columns.
    if (width < 1 || height < 1 || width > 65535 || height > 65535 ||
        !DibSizeAllowed(width, height, bitCount))
        return Error{"Frame size not possible for Motion JPEG"};
    if (quantiser < 2 || quantiser > 31)
        return Error{"Quantiser out of range"};

    auto s = std::make_unique<State>();
    s->width = width;
    s->height = height;
    s->bitCount = bitCount;
    s->stride = static_cast<std::size_t>(DibRowStride(bitCount, width));
    s->rows.resize(static_cast<std::size_t>(height));
    if (width % 2 == 0 && height % 2 == 0)
        s->converter = std::make_unique<BgrToYuv420Converter>(width, bitCount / 8);
    s->counting = counting;
    if (counting != SymbolCounting::Library)
        s->counter = counting == SymbolCounting::Plain ? PlainJpegBlockSymbolCounter()
                                                       : FastestJpegBlockSymbolCounter();
    // About one byte per pixel holds a frame at the finest quantiser; larger frames grow it.
    s->capacity = std::size_t(width) * std::size_t(height) + 65536;
    s->buffer.reset(static_cast<std::uint8_t*>(std::malloc(s->capacity)));
    if (!s->buffer)
        return Error{"Not enough memory for a Motion JPEG frame"};

    jpeg_std_error(&s->errors.library);
    s->errors.library.error_exit = JumpToRecovery;
    s->errors.library.output_message = IgnoreMessage;
    s->errors.message[0] = '\0';
    s->cinfo.err = &s->errors.library;
    s->destination.library.init_destination = StartFrame;
    s->destination.library.empty_output_buffer = GrowBuffer;
    s->destination.library.term_destination = EndFrame;
    s->destination.state = s.get();
    if (!SetUpCompressor(s.get(), width, height, bitCount, quantiser))
        return Error{std::string("Motion JPEG: ") + s->errors.message};
    return std::unique_ptr<MjpegFrameEncoder>(new MjpegFrameEncoder(std::move(s)));
}

Result<std::span<const std::uint8_t>> MjpegFrameEncoder::Encode(const std::uint8_t* pixels) {
    State& s = *state_;
    if (pixels == nullptr)
        return Error{"No frame to compress"};
    if (s.converter)
        return EncodeConverted(pixels);
    // Row 0 of the JPEG is the top of the picture, the last row in memory.
    for (std::size_t r = 0; r < s.rows.size(); ++r)
        s.rows[r] = const_cast<JSAMPROW>(pixels + (s.rows.size() - 1 - r) * s.stride);
    if (!CompressFrame(&s))
        return Error{std::string("Motion JPEG: ") + s.errors.message};
    return std::span<const std::uint8_t>(s.buffer.get(), s.used);
}

Result<std::span<const std::uint8_t>> MjpegFrameEncoder::EncodeJ420(const DibHandle& frame) {
    State& s = *state_;
    const J420Planes p = J420PlanesOf(frame);
    if (p.y == nullptr || p.width != s.width || p.height != s.height)
        return Error{"No frame to compress"};
    // Each band is 16 rows of Y and 8 of Cb and Cr; rows below the picture repeat its last row,
    // as the library itself pads a frame it converts. The library reads each row to the end of
    // its last block (8 samples): a width that is not a multiple of 16 is copied out with its
    // last sample repeated.
    const int chromaWidth = p.width / 2, chromaHeight = p.height / 2;
    const int paddedWidth = (p.width + 15) / 16 * 16;
    const bool copy = paddedWidth != p.width;
    if (copy)
        s.padded.resize(static_cast<std::size_t>(paddedWidth) * 32);
    const auto band = [&](int top) {
        for (int plane = 0; plane < 3; ++plane) {
            const bool luma = plane == 0;
            const int width = luma ? p.width : chromaWidth;
            const int height = luma ? p.height : chromaHeight;
            const int rows = luma ? 16 : 8;
            const int first = luma ? top : top / 2;
            const std::uint8_t* base = plane == 0 ? p.y : plane == 1 ? p.cb : p.cr;
            for (int r = 0; r < rows; ++r) {
                const int y = std::min(first + r, height - 1);
                auto* row = const_cast<JSAMPROW>(base + static_cast<std::size_t>(y) * width);
                if (copy) {
                    const int room = luma ? paddedWidth : paddedWidth / 2;
                    std::uint8_t* out =
                        s.padded.data() +
                        static_cast<std::size_t>(plane == 0 ? r : 16 + (plane - 1) * 8 + r) * paddedWidth;
                    std::memcpy(out, row, static_cast<std::size_t>(width));
                    RepeatLastSample(out, width, room);
                    row = out;
                }
                s.bandRows[plane][r] = row;
            }
        }
    };
    if (!CompressPlanes(&s, band))
        return Error{std::string("Motion JPEG: ") + s.errors.message};
    return std::span<const std::uint8_t>(s.buffer.get(), s.used);
}

Result<std::span<const std::uint8_t>> MjpegFrameEncoder::EncodeConverted(const std::uint8_t* pixels) {
    State& s = *state_;
    // The DIB's rows are bottom-up: the picture's top row is the last in memory.
    const auto stride = static_cast<std::ptrdiff_t>(s.stride);
    const BgrRows picture{pixels + (s.height - 1) * stride, -stride, s.bitCount / 8, s.width, s.height};
    // Each band is 16 rows of Y and 8 of Cb and Cr, converted into `padded` with each row's last
    // sample repeated to the width the library reads (a multiple of 16). Rows below the picture
    // repeat its last row, as EncodeJ420 does.
    const int paddedWidth = (s.width + 15) / 16 * 16, chromaWidth = paddedWidth / 2;
    const int chromaHeight = s.height / 2;
    s.padded.resize(static_cast<std::size_t>(paddedWidth) * 24);
    std::uint8_t* const y = s.padded.data();
    std::uint8_t* const cb = y + std::ptrdiff_t(16) * paddedWidth;
    std::uint8_t* const cr = cb + std::ptrdiff_t(8) * chromaWidth;
    const auto band = [&](int top) {
        const int first = top / 2, chromaRows = std::min(8, chromaHeight - first);
        s.converter->ConvertRows(picture, first, chromaRows, y, paddedWidth, cb, cr, chromaWidth);
        for (int r = 0; r < 16; ++r) {
            std::uint8_t* row = y + std::ptrdiff_t(std::min(r, 2 * chromaRows - 1)) * paddedWidth;
            if (r < 2 * chromaRows && paddedWidth != s.width)
                RepeatLastSample(row, s.width, paddedWidth);
            s.bandRows[0][r] = row;
        }
        for (int r = 0; r < 8; ++r) {
            const std::ptrdiff_t offset = std::ptrdiff_t(std::min(r, chromaRows - 1)) * chromaWidth;
            if (r < chromaRows && paddedWidth != s.width) {
                RepeatLastSample(cb + offset, s.width / 2, chromaWidth);
                RepeatLastSample(cr + offset, s.width / 2, chromaWidth);
            }
            s.bandRows[1][r] = cb + offset;
            s.bandRows[2][r] = cr + offset;
        }
    };
    if (!CompressPlanes(&s, band))
        return Error{std::string("Motion JPEG: ") + s.errors.message};
    return std::span<const std::uint8_t>(s.buffer.get(), s.used);
}

MjpegFrameEncoder::SymbolCounting MjpegFrameEncoder::LastFrameCounting() const {
    return state_->lastCounting;
}
