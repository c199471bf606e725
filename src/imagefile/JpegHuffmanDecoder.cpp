#include "imagefile/JpegHuffmanDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

// These two need jpeglib.h first.
#include <jerror.h>
#include <jpegint.h>

// Every function here is called from inside the library, whose errors jump back to the reader's
// recovery point: nothing here may own anything with a destructor.

namespace {

// The bits of a code looked up at once. Codes up to this length, and magnitudes that fit in the
// same bits after them, are decoded in one look-up; longer ones walk the code lengths.
constexpr int kLookBits = 11;
constexpr int kLookSize = 1 << kLookBits;

// One entry of the look-up table, for the kLookBits next bits of the stream:
//
//   bit  31 ...................... 16 15 ...... 8 7   6 5 ..... 0
//        coefficient (signed), or size    run      kind    bits
//
// `bits` is what the entry uses up: the code and, for a whole coefficient, its magnitude bits. It
// is the low six bits, so that the processor's shift, which takes its count modulo 64, can take
// the entry as it is; the run has a byte of its own, taken in one step. Kinds: a whole
// coefficient (value known: the zero run, then the coefficient; a DC difference has run 0; the
// sixteen-zeros code is a run of 15 and the value 0), the end of the block, a code whose magnitude
// of `size` bits (in place of the coefficient) does not fit the look-up, and a code longer than
// the look-up.
constexpr std::uint32_t kWhole = 0u << 6;
constexpr std::uint32_t kEndOfBlock = 1u << 6;
constexpr std::uint32_t kCodeOnly = 2u << 6;
constexpr std::uint32_t kLongCode = 3u << 6;
constexpr std::uint32_t kKindMask = 3u << 6;

constexpr std::uint32_t Entry(std::uint32_t kind, int bits, int run, int size, int value) {
    return kind | static_cast<std::uint32_t>(bits) | static_cast<std::uint32_t>(run) << 8 |
           static_cast<std::uint32_t>(kind == kCodeOnly ? size : value) << 16;
}
int EntryBits(std::uint32_t e) {
    return static_cast<int>(e & 63);
}
int EntryRun(std::uint32_t e) {
    return static_cast<int>((e >> 8) & 255);
}
int EntrySize(std::uint32_t e) {
    return static_cast<int>(e >> 16);
}
int EntryValue(std::uint32_t e) {
    return static_cast<std::int16_t>(e >> 16);
}

// The coefficient of `size` magnitude bits `bits` (size 1 to 15): a leading 1 bit means a
// positive value, a leading 0 a negative one, counted down from -(2^size - 1).
int Extend(unsigned bits, int size) {
    return bits < (1u << (size - 1)) ? static_cast<int>(bits) - (1 << size) + 1 : static_cast<int>(bits);
}

// The natural (row by row) position of the k-th coefficient in zigzag order, with 16 more
// entries of the last position: a corrupt run may carry k up to 63 + 15, and the library then
// stores into the last coefficient, as this does.
constexpr std::uint8_t kNaturalOrder[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

// One Huffman table as the decoder uses it: the look-up, and for longer codes the largest code of
// each length and where the symbols of that length start.
struct DecodeTable {
    std::uint32_t look[kLookSize];
    std::int32_t maxCode[18]; // -1 where no code has the length; [17] stops every walk
    std::int32_t valueOffset[17];
    std::uint8_t symbols[256];
};

// A bad code uses up 17 bits and counts as symbol 0, as in the library.
constexpr int kBadCodeBits = 17;

// Bytes of zeros after the clean data: a whole MCU decoded from past the end of the data, as the
// library does after a marker, stays inside them. An MCU holds at most 10 blocks of 64 codes of at
// most 16 + 15 bits: 2480 bytes.
constexpr std::size_t kMaxMcuBytes = 10 * 64 * 31 / 8 + 16;
constexpr std::size_t kPadding = kMaxMcuBytes + 64;
// The clean data taken ahead at most.
constexpr std::size_t kCleanCapacity = 65536;

struct FastHuffmanDecoder {
    jpeg_entropy_decoder pub; // first, so that the library's pointer is the whole decoder
    jpeg_entropy_decoder* library;

    // The stream's bits from `bitBuffer`'s top bit down, `bitCount` of them; the bits below are
    // zero or the true bits after them. `next` is the next byte of `clean` to load: the bits used
    // up so far are next * 8 - bitCount.
    std::uint64_t bitBuffer;
    int bitCount;
    std::size_t next;
    // The scan's bytes without stuffing: `cleanEnd` of them, then zeros.
    std::uint8_t* clean;
    std::size_t cleanEnd;
    bool markerHit; // the clean data ends at a marker (in cinfo->unread_marker)
    bool pendingFF; // a 0xFF taken from the source, the byte after it not yet
    unsigned int restartsToGo;
    std::uint64_t mcusLeft; // in the scan

    int lastDc[MAX_COMPS_IN_SCAN];
    int blocks;
    const DecodeTable* dcTable[D_MAX_BLOCKS_IN_MCU];
    const DecodeTable* acTable[D_MAX_BLOCKS_IN_MCU];
    int component[D_MAX_BLOCKS_IN_MCU];
    DecodeTable* dcTables[NUM_HUFF_TBLS];
    DecodeTable* acTables[NUM_HUFF_TBLS];
    void (*decodeMcu)(j_decompress_ptr cinfo, FastHuffmanDecoder* d, JBLOCKROW* blocks);
};

FastHuffmanDecoder* DecoderOf(j_decompress_ptr cinfo) {
    return reinterpret_cast<FastHuffmanDecoder*>(cinfo->entropy);
}

// Builds the decode table of `htbl`. False when its counts make no valid code (the library has
// refused such a table before this is asked).
bool BuildTable(const JHUFF_TBL& htbl, bool isDc, DecodeTable* table) {
    int lengths[257];
    unsigned int codes[257];
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < htbl.bits[length]; ++i) {
            if (count >= 256)
                return false;
            lengths[count++] = length;
        }
    }
    // Canonical codes: each length's codes follow on from the previous length's, doubled.
    unsigned int code = 0;
    int at = 0;
    for (int length = 1; length <= 16; ++length) {
        table->valueOffset[length] = at - static_cast<int>(code);
        while (at < count && lengths[at] == length)
            codes[at++] = code++;
        // No code may be all ones, as the library holds too.
        if (code >= (1u << length))
            return false;
        table->maxCode[length] = htbl.bits[length] != 0 ? static_cast<int>(code) - 1 : -1;
        code <<= 1;
    }
    table->maxCode[17] = 0x7FFFFFFF;
    std::memcpy(table->symbols, htbl.huffval, sizeof table->symbols);

    for (std::uint32_t& e : table->look)
        e = Entry(kLongCode, 0, 0, 0, 0);
    for (int i = 0; i < count; ++i) {
        const int length = lengths[i];
        if (length > kLookBits)
            break;
        const int symbol = htbl.huffval[i];
        const int run = isDc ? 0 : symbol >> 4;
        const int size = symbol & 15;
        const int spare = kLookBits - length;
        const unsigned int first = codes[i] << spare;
        for (unsigned int tail = 0; tail < (1u << spare); ++tail) {
            std::uint32_t e;
            if (size == 0) {
                // An AC symbol of size 0 is the end of the block, except the run of sixteen zeros.
                e = isDc || run == 15 ? Entry(kWhole, length, run, 0, 0)
                                      : Entry(kEndOfBlock, length, 0, 0, 0);
            } else if (length + size <= kLookBits) {
                const unsigned int magnitude = (tail >> (spare - size)) & ((1u << size) - 1);
                e = Entry(kWhole, length + size, run, 0, Extend(magnitude, size));
            } else {
                e = Entry(kCodeOnly, length, run, size, 0);
            }
            table->look[first | tail] = e;
        }
    }
    return true;
}

// Tops the bit buffer up to at least 56 bits from the clean data (which has zeros after its end).
[[gnu::always_inline]] inline void Refill(std::uint64_t& bits, int& count, const std::uint8_t*& in) {
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    word = __builtin_bswap64(word);
    bits |= word >> count;
    in += (63 - count) >> 3;
    count |= 56;
}

// Copies bytes from `in` to `out` up to the first 0xFF byte or `n` bytes, whichever comes first,
// and gives how many came before it. One pass of 16 bytes at a time: a 0xFF comes every few
// hundred bytes of a photograph's data.
std::size_t CopyUntilFF(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    const __m128i ff = _mm_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(v, ff));
        if (found != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned int>(found)));
    }
    for (; i < n; ++i) {
        if (in[i] == 0xFF)
            return i;
        out[i] = in[i];
    }
    return n;
}

// Reads more clean data from the source: the unused data moved to the front of the buffer, then
// the source's bytes after it with each 0xFF 0x00 made a 0xFF byte, up to the capacity or the
// first marker. False when the source has to suspend.
bool FillClean(j_decompress_ptr cinfo, FastHuffmanDecoder* d) {
    const std::size_t usedBits = d->next * 8 - static_cast<std::size_t>(d->bitCount);
    const std::size_t from = usedBits / 8;
    const int skip = static_cast<int>(usedBits % 8);
    const std::size_t kept = d->cleanEnd > from ? d->cleanEnd - from : 0;
    std::memmove(d->clean, d->clean + from, kept);
    d->cleanEnd = kept;

    jpeg_source_mgr* src = cinfo->src;
    bool suspended = false;
    std::uint8_t* out = d->clean + d->cleanEnd;
    std::uint8_t* const limit = d->clean + kCleanCapacity;
    // A pending 0xFF may still add one byte at the limit: the padding has room for it.
    while ((out < limit || d->pendingFF) && !d->markerHit) {
        if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) {
            suspended = true;
            break;
        }
        const JOCTET* in = src->next_input_byte;
        if (d->pendingFF) {
            // 0xFF bytes may pad a marker; 0xFF 0x00 is a 0xFF data byte; anything else ends the data.
            const int c = *in;
            src->next_input_byte++;
            src->bytes_in_buffer--;
            if (c == 0) {
                *out++ = 0xFF;
                d->pendingFF = false;
            } else if (c != 0xFF) {
                cinfo->unread_marker = c;
                d->markerHit = true;
                d->pendingFF = false;
            }
            continue;
        }
        const std::size_t n = std::min(src->bytes_in_buffer, static_cast<std::size_t>(limit - out));
        const std::size_t plain = CopyUntilFF(out, in, n);
        out += plain;
        src->next_input_byte += plain;
        src->bytes_in_buffer -= plain;
        if (plain < n) {
            src->next_input_byte++;
            src->bytes_in_buffer--;
            d->pendingFF = true;
        }
    }
    d->cleanEnd = static_cast<std::size_t>(out - d->clean);
    std::memset(d->clean + d->cleanEnd, 0, kPadding);

    // The bit buffer starts again at the first unused bit.
    d->next = 0;
    d->bitBuffer = 0;
    d->bitCount = 0;
    const std::uint8_t* in = d->clean;
    Refill(d->bitBuffer, d->bitCount, in);
    d->next = static_cast<std::size_t>(in - d->clean);
    d->bitBuffer <<= skip;
    d->bitCount -= skip;
    return !suspended;
}

// The symbol of a code longer than the look-up, or of no code at all (then symbol 0, with the
// library's warning), from the next bits of `bits`; and the bits it takes, in bits 8 and up. The
// buffer holds at least 32 bits. It takes the buffer by value so that the decoding loop's copy
// stays in a register.
[[gnu::noinline]] int DecodeLongCode(j_decompress_ptr cinfo, const DecodeTable& table, std::uint64_t bits) {
    int length = kLookBits + 1;
    std::int32_t code = static_cast<std::int32_t>(bits >> (64 - length));
    while (code > table.maxCode[length]) {
        ++length;
        code = static_cast<std::int32_t>(bits >> (64 - length));
    }
    if (length > 16) {
        WARNMS(cinfo, JWRN_HUFF_BAD_CODE);
        return kBadCodeBits << 8;
    }
    return table.symbols[(code + table.valueOffset[length]) & 0xFF] | length << 8;
}

// Takes `n` bits off the front of the bit buffer.
[[gnu::always_inline]] inline void Consume(std::uint64_t& bits, int& count, int n) {
    bits <<= n;
    count -= n;
}

// Takes `size` bits (1 to 15) off the buffer as a coefficient.
[[gnu::always_inline]] inline int TakeCoefficient(std::uint64_t& bits, int& count, int size) {
    const unsigned int magnitude = static_cast<unsigned int>(bits >> (64 - size));
    Consume(bits, count, size);
    return Extend(magnitude, size);
}

// Decodes one MCU from the clean data, which holds all of it or ends in zeros.
[[gnu::always_inline]] inline void DecodeMcuBody(j_decompress_ptr cinfo, FastHuffmanDecoder* d,
                                                 JBLOCKROW* blocks) {
    std::uint64_t bits = d->bitBuffer;
    int count = d->bitCount;
    const std::uint8_t* in = d->clean + d->next;
    for (int b = 0; b < d->blocks; ++b) {
        JCOEF* block = blocks[b][0];
        const DecodeTable& dc = *d->dcTable[b];
        const DecodeTable& ac = *d->acTable[b];

        if (count < 32)
            Refill(bits, count, in);
        std::uint32_t e = dc.look[bits >> (64 - kLookBits)];
        int difference;
        if ((e & kKindMask) == kWhole) {
            Consume(bits, count, EntryBits(e));
            difference = EntryValue(e);
        } else {
            int size;
            if ((e & kKindMask) == kCodeOnly) {
                Consume(bits, count, EntryBits(e));
                size = EntrySize(e);
            } else {
                const int decoded = DecodeLongCode(cinfo, dc, bits);
                Consume(bits, count, decoded >> 8);
                size = decoded & 15;
            }
            difference = size != 0 ? TakeCoefficient(bits, count, size) : 0;
        }
        // Corrupt data can push the prediction past the int range; it wraps, as in the library.
        const int c = d->component[b];
        d->lastDc[c] =
            static_cast<int>(static_cast<unsigned int>(d->lastDc[c]) + static_cast<unsigned int>(difference));
        block[0] = static_cast<JCOEF>(d->lastDc[c]);

        for (int k = 1; k < 64; ++k) {
            // A whole coefficient or the end of the block needs only the look-up's bits; the
            // others refill first (which leaves the bits looked up as they are).
            if (count < kLookBits)
                Refill(bits, count, in);
            e = ac.look[bits >> (64 - kLookBits)];
            if ((e & kKindMask) == kWhole) {
                Consume(bits, count, EntryBits(e));
                k += EntryRun(e);
                block[kNaturalOrder[k]] = static_cast<JCOEF>(EntryValue(e));
                continue;
            }
            if ((e & kKindMask) == kEndOfBlock) {
                Consume(bits, count, EntryBits(e));
                break;
            }
            if (count < 32)
                Refill(bits, count, in);
            int run, size;
            if ((e & kKindMask) == kCodeOnly) {
                Consume(bits, count, EntryBits(e));
                run = EntryRun(e);
                size = EntrySize(e);
            } else {
                const int decoded = DecodeLongCode(cinfo, ac, bits);
                Consume(bits, count, decoded >> 8);
                run = (decoded >> 4) & 15;
                size = decoded & 15;
            }
            if (size != 0) {
                k += run;
                block[kNaturalOrder[k]] = static_cast<JCOEF>(TakeCoefficient(bits, count, size));
            } else if (run == 15) {
                k += 15;
            } else {
                break;
            }
        }
    }
    d->bitBuffer = bits;
    d->bitCount = count;
    d->next = static_cast<std::size_t>(in - d->clean);
}

// The decoding loop as it is, and built for processors with BMI2, whose shifts by a count in a
// register are one step with no flags: the loop's chain of dependent steps is a shift, a look-up
// and a shift per coefficient.
void DecodeMcuPlain(j_decompress_ptr cinfo, FastHuffmanDecoder* d, JBLOCKROW* blocks) {
    DecodeMcuBody(cinfo, d, blocks);
}
[[gnu::target("bmi2")]] void DecodeMcuBmi2(j_decompress_ptr cinfo, FastHuffmanDecoder* d, JBLOCKROW* blocks) {
    DecodeMcuBody(cinfo, d, blocks);
}

// Counts the whole bytes of data left after the last MCU of a segment or of the scan as
// discarded, as the library's marker reader does with the bytes it skips to reach the marker.
// When the data already ended at the marker, the marker reader will not look again, so the
// warning it would give is given here. At a restart the library counts every byte left; at the
// end of the scan up to 7 of them may have gone into its 64-bit buffer unnoticed, so only more
// than that are sure to be reported by it, and only those are reported here.
void DiscardRestOfData(j_decompress_ptr cinfo, FastHuffmanDecoder* d, std::size_t unnoticed) {
    const std::size_t usedBits = d->next * 8 - static_cast<std::size_t>(d->bitCount);
    if (d->cleanEnd * 8 < usedBits + 8 * (unnoticed + 1))
        return;
    cinfo->marker->discarded_bytes += static_cast<unsigned int>((d->cleanEnd * 8 - usedBits) / 8);
    if (d->markerHit) {
        WARNMS2(cinfo, JWRN_EXTRANEOUS_DATA, cinfo->marker->discarded_bytes, cinfo->unread_marker);
        cinfo->marker->discarded_bytes = 0;
    }
    // Counted once only.
    d->cleanEnd = 0;
    d->next = 0;
    d->bitCount = 0;
    d->bitBuffer = 0;
}

// Moves past the restart marker that ends a segment, as the library does: the data left of the
// segment is counted as discarded, the library's marker reader checks the marker (or
// resynchronises), and the DC predictions start again from zero.
bool ProcessRestart(j_decompress_ptr cinfo, FastHuffmanDecoder* d) {
    DiscardRestOfData(cinfo, d, 0);
    if (!(*cinfo->marker->read_restart_marker)(cinfo))
        return false;
    for (int& dc : d->lastDc)
        dc = 0;
    d->restartsToGo = cinfo->restart_interval;
    // The next segment's data starts at the source. A marker still unread (after a resync) gives
    // an empty segment; otherwise the data may flow again.
    d->cleanEnd = 0;
    d->next = 0;
    d->bitBuffer = 0;
    d->bitCount = 0;
    d->pendingFF = false;
    d->markerHit = cinfo->unread_marker != 0;
    std::memset(d->clean, 0, kPadding);
    if (cinfo->unread_marker == 0)
        d->pub.insufficient_data = FALSE;
    return true;
}

boolean DecodeMcuMethod(j_decompress_ptr cinfo, JBLOCKROW* blocks) {
    FastHuffmanDecoder* d = DecoderOf(cinfo);
    if (cinfo->restart_interval != 0 && d->restartsToGo == 0 && !ProcessRestart(cinfo, d))
        return FALSE;
    // After the data ran out, the rest of the segment is left as zeros.
    if (!d->pub.insufficient_data) {
        const std::size_t usedBits = d->next * 8 - static_cast<std::size_t>(d->bitCount);
        if (!d->markerHit && d->cleanEnd * 8 < usedBits + kMaxMcuBytes * 8 && !FillClean(cinfo, d) &&
            !d->markerHit && d->cleanEnd * 8 < usedBits + kMaxMcuBytes * 8)
            return FALSE;
        (*d->decodeMcu)(cinfo, d, blocks);
        if (d->next * 8 - static_cast<std::size_t>(d->bitCount) > d->cleanEnd * 8) {
            WARNMS(cinfo, JWRN_HIT_MARKER);
            d->pub.insufficient_data = TRUE;
        }
    }
    if (cinfo->restart_interval != 0)
        d->restartsToGo--;
    if (--d->mcusLeft == 0)
        DiscardRestOfData(cinfo, d, 7);
    return TRUE;
}

// A later scan (which a file of one scan never has) goes back to the library's decoder.
void StartPassMethod(j_decompress_ptr cinfo) {
    FastHuffmanDecoder* d = DecoderOf(cinfo);
    cinfo->entropy = d->library;
    (*cinfo->entropy->start_pass)(cinfo);
}

} // namespace

bool UseFastJpegHuffmanDecoder(j_decompress_ptr cinfo) {
    if (cinfo->progressive_mode || cinfo->arith_code || cinfo->data_precision != 8 || cinfo->buffered_image ||
        cinfo->inputctl == nullptr || cinfo->inputctl->has_multiple_scans ||
        cinfo->comps_in_scan != cinfo->num_components || cinfo->entropy == nullptr ||
        cinfo->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU || cinfo->input_iMCU_row != 0 || cinfo->unread_marker != 0)
        return false;
    j_common_ptr common = reinterpret_cast<j_common_ptr>(cinfo);
    auto* d = static_cast<FastHuffmanDecoder*>(
        (*cinfo->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(FastHuffmanDecoder)));
    std::memset(d, 0, sizeof *d);
    d->blocks = cinfo->blocks_in_MCU;
    for (int b = 0; b < d->blocks; ++b) {
        const int c = cinfo->MCU_membership[b];
        if (c < 0 || c >= cinfo->comps_in_scan || c >= MAX_COMPS_IN_SCAN)
            return false;
        const jpeg_component_info* comp = cinfo->cur_comp_info[c];
        const int dcNo = comp->dc_tbl_no, acNo = comp->ac_tbl_no;
        if (dcNo < 0 || dcNo >= NUM_HUFF_TBLS || acNo < 0 || acNo >= NUM_HUFF_TBLS ||
            cinfo->dc_huff_tbl_ptrs[dcNo] == nullptr || cinfo->ac_huff_tbl_ptrs[acNo] == nullptr)
            return false;
        for (const bool isDc : {true, false}) {
            DecodeTable** slot = isDc ? &d->dcTables[dcNo] : &d->acTables[acNo];
            if (*slot != nullptr)
                continue;
            *slot = static_cast<DecodeTable*>(
                (*cinfo->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(DecodeTable)));
            if (!BuildTable(isDc ? *cinfo->dc_huff_tbl_ptrs[dcNo] : *cinfo->ac_huff_tbl_ptrs[acNo], isDc,
                            *slot))
                return false;
        }
        d->component[b] = c;
        d->dcTable[b] = d->dcTables[dcNo];
        d->acTable[b] = d->acTables[acNo];
    }
    d->clean = static_cast<std::uint8_t*>(
        (*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, kCleanCapacity + 1 + kPadding));
    std::memset(d->clean, 0, kPadding);
    d->restartsToGo = cinfo->restart_interval;
    d->mcusLeft = static_cast<std::uint64_t>(cinfo->MCUs_per_row) * cinfo->MCU_rows_in_scan;
    d->decodeMcu = __builtin_cpu_supports("bmi2") ? DecodeMcuBmi2 : DecodeMcuPlain;
    d->pub.start_pass = StartPassMethod;
    d->pub.decode_mcu = DecodeMcuMethod;
    d->pub.insufficient_data = FALSE;
    d->library = cinfo->entropy;
    cinfo->entropy = &d->pub;
    return true;
}
