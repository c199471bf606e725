#pragma once
// Reading the pixel rows of a packed DIB: the one checked reader of a block's layout, the one
// expansion of a stored row into 32-bit B G R X pixels, and the rules by which a narrow colour
// field becomes an 8-bit level. Every reader of pixels in the core and the preview goes through
// here, so that each rule is written once and named where it is chosen.
//
// A block, as ReadLayout finds it (see Dib.h for the sizing rules):
//
//   +----------------+------------------------+------------+------------+-----+--------------+
//   | header 40 / 12 | colour table or masks  | row 0      | row 1      | ... | row h - 1    |
//   +----------------+------------------------+------------+------------+-----+--------------+
//                                              ^ pixels     (bottom row first; a negative
//                                                            height, where allowed, means the
//                                                            top row comes first)
//   one row:  | pixel 0 | pixel 1 | ... | pixel w - 1 | padding to a multiple of 4 bytes |
//
// The pixels of one row, by bit count:
//
//   1 bit    byte 0b10000001          -> indexes 1 0 0 0 0 0 0 1  (leftmost pixel in the high bit)
//   4 bits   byte 0xAB                -> indexes A B
//   8 bits   byte 0x07                -> index 7
//   16 bits  little-endian word, bit 15 ... bit 0:
//              x R R R R R G G G G G B B B B B   (5-5-5; x is not colour)
//            or, with compression 3, the three masks of the colour table
//   24 bits  B G R
//   32 bits  B G R X                             (X is not colour), or masks with compression 3
//
// An index is looked up in the colour table (entries B G R [0]); an index past the table's end
// reads as black. Every reader of palette pixels looks them up here, through ExpandRow (the
// resampler, the JPEG writer, the preview, the encoder's palette frames) or PictureLayout::Color
// (stereo conversion's table, blending).
//
// The widening rules. A 5-bit field v (0..31) becomes an 8-bit level by one of four rules, and
// the places that read 16-bit pixels do not agree on one, on purpose: each keeps the output that
// its file format or operation has always produced.
//
//   v             0    1    2    3    4  ...   29   30   31
//   Replicate     0    8   16   24   33  ...  239  247  255   (v << 3) | (v >> 2): bits abcde
//                                                             become abcdeabc
//   ShiftBy3      0    8   16   24   32  ...  232  240  248   v << 3, the same as v times 8
//   Rgb555Level   0   16   24   32   40  ...  240  248  255   8 v + 8, but 0 stays 0 and 31 is 255
//   Rounded       0    8   16   25   33  ...  239  247  255   v x 255 / 31, rounded half up
//
//   Replicate    ExpandRow's default: resampling, transitions, frame format conversion; and every
//                bit-field mask narrower than 8 bits (MaskField), in the BMP reader too
//   ShiftBy3     stereo conversion and frame blending, which store their results back with a
//                shift right by 3; the PNG writer
//   Rgb555Level  the JPEG writer
//   Rounded      the build dialog's preview, for every mask width (wider fields too)

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "image/Dib.h"

enum class Widening { Replicate, ShiftBy3, Rgb555Level, Rounded };

// The JPEG writer's levels, entry v for the 5-bit value v.
inline constexpr std::array<std::uint8_t, 32> kRgb555Level = [] {
    std::array<std::uint8_t, 32> t{};
    for (int v = 1; v < 31; ++v)
        t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(8 * v + 8);
    t[31] = 255;
    return t;
}();

// `value` out of 0..top as 0..255, rounded half up.
constexpr std::uint8_t RoundedLevel(std::uint32_t value, std::uint32_t top) {
    if (top == 255)
        return static_cast<std::uint8_t>(value);
    return static_cast<std::uint8_t>((value * 255ull + top / 2) / top);
}

// A field of `bits` bits (1 to 32) holding `value`, as an 8-bit level by `rule`. ShiftBy3 and
// Rgb555Level are rules for 5-bit fields; for other widths ShiftBy3 keeps the top 8 bits (or
// shifts a narrower field up to them) and Rgb555Level falls back to Replicate.
constexpr std::uint8_t Widen(std::uint32_t value, int bits, Widening rule) {
    if (rule == Widening::Rgb555Level && bits == 5)
        return kRgb555Level[value & 31];
    if (rule == Widening::Rounded)
        return RoundedLevel(value, bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
    if (bits >= 8)
        return static_cast<std::uint8_t>(value >> (bits - 8));
    if (rule == Widening::ShiftBy3)
        return static_cast<std::uint8_t>(value << (8 - bits));
    // Repeat the field's bits from the top until all eight are filled.
    std::uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += bits)
        out = (out << bits) | value;
    const int total = ((7 / bits) + 1) * bits;
    return static_cast<std::uint8_t>(out >> (total - 8));
}

// The 5-bit case for the per-pixel loops: a compile-time rule, so that the loops that use
// ShiftBy3 stay plain shifts the compiler can vectorise.
template <Widening Rule> constexpr std::uint8_t Widen5(std::uint32_t v) {
    if constexpr (Rule == Widening::ShiftBy3)
        return static_cast<std::uint8_t>((v & 31) << 3);
    else if constexpr (Rule == Widening::Replicate)
        return static_cast<std::uint8_t>(((v & 31) << 3) | ((v & 31) >> 2));
    else
        return Widen(v & 31, 5, Rule);
}

// One pixel with its three 8-bit channels, and the rest of the stored pixel where an operation
// keeps it (the fourth byte of a 32-bit pixel, bit 15 of a 16-bit one).
struct Bgrx {
    std::uint8_t b = 0, g = 0, r = 0, x = 0;
};

// A 5-5-5 word: each field widened by `Rule`, bit 15 in x.
template <Widening Rule> constexpr Bgrx Expand555(std::uint16_t w) {
    return {Widen5<Rule>(w), Widen5<Rule>(w >> 5), Widen5<Rule>(w >> 10), static_cast<std::uint8_t>(w >> 15)};
}

// One colour channel of a bit-field pixel (compression 3): where its mask's bits lie.
struct MaskField {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    MaskField() = default;
    explicit MaskField(std::uint32_t m) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            bits = std::popcount(m >> shift);
        }
    }
    // The field as 0..255 by `rule`; an empty mask reads as 0. Rounded scales by the mask's own
    // largest value, so that a mask with a gap in it still reaches 255.
    std::uint8_t Extract(std::uint32_t pixel, Widening rule = Widening::Replicate) const {
        if (bits == 0)
            return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        return rule == Widening::Rounded ? RoundedLevel(v, mask >> shift) : Widen(v, bits, rule);
    }
};

struct PictureLayout {
    int width = 0;
    int height = 0; // always positive; see topDown
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = kBiRgb;
    // Colour table: `colorCount` entries of `colorEntrySize` bytes (4 after an information header,
    // 3 after a core header), each B G R [reserved].
    const std::uint8_t* colors = nullptr;
    int colorCount = 0;
    int colorEntrySize = 4;
    // The three bit-field masks (red, green, blue) when compression is 3, else null.
    const std::uint8_t* masks = nullptr;
    std::size_t pixelOffset = 0;
    const std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;

    // The stored row that holds picture row y, 0 being the top row.
    int StoredRow(int y) const { return topDown ? y : height - 1 - y; }
    const std::uint8_t* TopRow(int y) const { return MemoryRow(StoredRow(y)); }
    const std::uint8_t* MemoryRow(int row) const { return pixels + stride * static_cast<std::size_t>(row); }
    RgbQuad Color(int index) const;
    // The red, green and blue masks: the block's own with compression 3, else the plain ones of
    // the bit count (5-5-5 for 16 bits, B G R X bytes for 32).
    std::array<std::uint32_t, 3> Masks() const;
};

// Which row order ReadLayout accepts. Every picture made here is stored bottom-up, and the image
// operations rely on it; only a reader that merely looks at a block (the preview) takes either.
enum class RowOrder { BottomUp, Either };

// The layout of a picture block, or nothing when the handle is null, the header is neither a
// 40-byte nor a 12-byte one, a dimension is not positive (a negative height is taken as top-down
// with RowOrder::Either), the bit count is not 1, 4, 8, 16, 24 or 32, the pixel data would exceed
// kMaxPictureBytes, or the block is too short for its header, colour table and rows.
std::optional<PictureLayout> ReadLayout(const DibHandle& dib, RowOrder order = RowOrder::BottomUp);

// The layout of a picture given as its parts (an information header, its colour table and its
// bottom-up rows, `pixelBytes` of them), with the same checks as ReadLayout.
std::optional<PictureLayout> ReadLayout(const BitmapInfoHeader& header, const std::uint8_t* colorTable,
                                        const std::uint8_t* pixels, std::size_t pixelBytes);

// True when ExpandRow can decode the picture's pixels: compression 0, or bit fields for 16 and
// 32 bits.
bool CanExpand(const PictureLayout& layout);

// Decodes `count` pixels of the stored row `row`, starting at column `first`, into 4 bytes each
// (blue, green, red, 0). Fields narrower than 8 bits are widened by `rule`.
void ExpandRow(const PictureLayout& layout, int row, int first, int count, std::uint8_t* bgrx,
               Widening rule = Widening::Replicate);
