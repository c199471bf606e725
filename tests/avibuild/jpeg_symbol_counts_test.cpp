// The Huffman symbol counts of JPEG blocks against the JPEG library's own statistics pass: the
// library writes hand-made coefficient blocks with optimised coding, and the tables it makes must
// be the tables its table maker makes from our counts of the same blocks. Blocks made by hand
// reach what a frame from pixels does not: the largest sizes (AC 10, DC 11), coefficients too
// large to code, and every kind of zero run.

#include <gtest/gtest.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "avibuild/JpegSymbolCounts.h"

// The library's table maker, exported but declared only in a header the library keeps.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

// The natural (row by row) position of each zigzag position.
constexpr int kNaturalOfZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

using Block = std::array<std::int16_t, 64>; // natural order

// A block from its nonzero coefficients, given as (zigzag position, value); position 0 is the DC.
Block BlockOf(std::initializer_list<std::pair<int, int>> coefficients) {
    Block b{};
    for (const auto& [k, value] : coefficients)
        b[std::size_t(kNaturalOfZigzag[k])] = std::int16_t(value);
    return b;
}

struct Tables {
    std::array<UINT8, 17> dcBits{}, acBits{};
    std::array<UINT8, 256> dcValues{}, acValues{};
    bool operator==(const Tables&) const = default;
};

// The codes' lengths and their symbols; a table's symbols past its count are left out.
Tables TablesOf(const JHUFF_TBL& dc, const JHUFF_TBL& ac) {
    Tables t;
    const auto copy = [](const JHUFF_TBL& from, std::array<UINT8, 17>& bits, std::array<UINT8, 256>& values) {
        std::copy(std::begin(from.bits), std::end(from.bits), bits.begin());
        int count = 0;
        for (int length = 1; length <= 16; ++length)
            count += from.bits[length];
        std::copy(from.huffval, from.huffval + count, values.begin());
    };
    copy(dc, t.dcBits, t.dcValues);
    copy(ac, t.acBits, t.acValues);
    return t;
}

struct Compressor {
    jpeg_compress_struct cinfo;
    struct Errors {
        jpeg_error_mgr library;
        std::jmp_buf recovery;
    } errors;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Compressor() {
        cinfo.err = jpeg_std_error(&errors.library);
        errors.library.error_exit = [](j_common_ptr c) {
            std::longjmp(reinterpret_cast<Errors*>(c->err)->recovery, 1);
        };
        jpeg_create_compress(&cinfo);
    }
    ~Compressor() {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

// The library's tables for one row of grey blocks written with optimised coding; false when
// the library refuses the blocks.
bool LibraryTables(Compressor& c, const std::vector<Block>& blocks, Tables& tables) {
    j_compress_ptr cinfo = &c.cinfo;
    if (setjmp(c.errors.recovery)) {
        jpeg_abort_compress(cinfo);
        return false;
    }
    jpeg_mem_dest(cinfo, &c.buffer, &c.size);
    cinfo->image_width = static_cast<JDIMENSION>(8 * blocks.size());
    cinfo->image_height = 8;
    cinfo->input_components = 1;
    cinfo->in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(cinfo);
    cinfo->optimize_coding = TRUE;
    const auto common = reinterpret_cast<j_common_ptr>(cinfo);
    jvirt_barray_ptr array = cinfo->mem->request_virt_barray(common, JPOOL_IMAGE, FALSE,
                                                             static_cast<JDIMENSION>(blocks.size()), 1, 1);
    cinfo->mem->realize_virt_arrays(common);
    JBLOCKARRAY row = cinfo->mem->access_virt_barray(common, array, 0, 1, TRUE);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        std::copy(blocks[i].begin(), blocks[i].end(), row[0][i]);
    jpeg_write_coefficients(cinfo, &array);
    jpeg_finish_compress(cinfo);
    tables = TablesOf(*cinfo->dc_huff_tbl_ptrs[0], *cinfo->ac_huff_tbl_ptrs[0]);
    return true;
}

// Our counts of the same blocks, and the library's table maker run on them; false when the
// counter refuses a block.
bool CountedTables(Compressor& c, JpegBlockSymbolCounter counter, const std::vector<Block>& blocks,
                   Tables& tables) {
    long dc[kJpegSymbolCountSize] = {}, ac[kJpegSymbolCountSize] = {};
    int lastDc = 0;
    for (const Block& b : blocks) {
        if (!counter(b.data(), b[0] - lastDc, dc, ac))
            return false;
        lastDc = b[0];
    }
    JHUFF_TBL dcTable{}, acTable{};
    jpeg_gen_optimal_table(&c.cinfo, &dcTable, dc);
    jpeg_gen_optimal_table(&c.cinfo, &acTable, ac);
    tables = TablesOf(dcTable, acTable);
    return true;
}

// Sparse blocks at random: each coefficient nonzero with the block's own chance, of a random
// size up to the largest, either sign; DC values over the whole range.
std::vector<Block> RandomBlocks(unsigned seed, int count) {
    std::mt19937 random(seed);
    std::vector<Block> blocks(std::size_t(count), Block{});
    for (Block& b : blocks) {
        const unsigned chance = random() % 100;
        b[0] = std::int16_t(int(random() % 2048) - 1024);
        for (int i = 1; i < 64; ++i)
            if (random() % 100 < chance) {
                const int size = 1 + int(random() % 10);
                const int magnitude = (1 << (size - 1)) + int(random() % (1u << (size - 1)));
                b[std::size_t(i)] = std::int16_t(random() % 2 ? magnitude : -magnitude);
            }
    }
    return blocks;
}

struct Case {
    std::string name;
    std::vector<Block> blocks;
    bool codable;
};

} // namespace

// Every kind of zero run, the largest sizes of either sign, and blocks too large to code, counted
// by both counters: the tables equal the library's, and a block the library refuses is refused.
TEST(JpegSymbolCounts, CountsMakeTheLibrarysTables) {
    Block full{};
    for (int k = 0; k < 64; ++k)
        full[std::size_t(kNaturalOfZigzag[k])] = std::int16_t(k % 2 ? k : -3 * k);
    // Each AC coefficient alone in its block, of a size of its own: a coefficient taken for
    // another, or missed, changes a run or a size.
    std::vector<Block> alone;
    for (int k = 1; k < 64; ++k)
        alone.push_back(BlockOf({{0, k}, {k, (k % 2 ? 1 : -1) * (1 << (k % 10))}}));
    const std::vector<Case> cases = {
        {"runs of 15, 16, 32 and the end without EOB",
         {BlockOf({{0, 5}, {1, 1}, {17, -2}, {34, 3}, {51, -1}, {63, 7}}), BlockOf({{0, 5}, {16, 1}}),
          BlockOf({{0, 6}, {63, -1}}), BlockOf({{0, 6}, {49, 2}}), BlockOf({{0, 6}})},
         true},
        {"zeros to the end after a run of 47 are one EOB",
         {BlockOf({{1, 9}}), BlockOf({{15, 9}, {48, -9}})},
         true},
        {"each AC coefficient alone", alone, true},
        {"all 64 nonzero", {full, full}, true},
        {"all zero", {Block{}, Block{}, Block{}}, true},
        {"AC sizes 1 to 10 of both signs",
         {BlockOf({{1, 1}, {2, -1}, {3, 2}, {4, -3}, {5, 4}, {6, -7}, {7, 255}, {8, -256}, {9, 511}}),
          BlockOf({{1, -512}, {2, 1023}, {3, -1023}, {20, 1000}, {63, -700}})},
         true},
        {"DC steps of size 11 both ways",
         {BlockOf({{0, 1023}}), BlockOf({{0, -1024}}), BlockOf({{0, 1023}}), BlockOf({{0, 0}})},
         true},
        {"random sparse blocks", RandomBlocks(1, 300), true},
        {"random sparse blocks, another seed", RandomBlocks(2, 50), true},
        {"AC of 1024 is too large", {BlockOf({{0, 1}, {5, 1}}), BlockOf({{40, 1024}})}, false},
        {"AC of -1024 is too large", {BlockOf({{63, -1024}})}, false},
        {"AC of -32768, the sign bit alone, is too large", {BlockOf({{7, -32768}})}, false},
        {"a DC step of 2048 is too large", {BlockOf({{0, -1024}}), BlockOf({{0, 1024}})}, false},
    };
    const std::pair<const char*, JpegBlockSymbolCounter> counters[] = {
        {"plain", PlainJpegBlockSymbolCounter()}, {"fastest", FastestJpegBlockSymbolCounter()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compressor library;
        Tables expected;
        ASSERT_EQ(LibraryTables(library, c.blocks, expected), c.codable);
        for (const auto& [name, counter] : counters) {
            SCOPED_TRACE(name);
            Compressor ours;
            Tables counted;
            ASSERT_EQ(CountedTables(ours, counter, c.blocks, counted), c.codable);
            if (c.codable) {
                EXPECT_TRUE(counted == expected);
            }
        }
    }
}
