/*
 * Reads a DIB's layout and decodes its rows into B G R X bytes, with the 5-bit widening rule
 * picked per call. Two ReadLayout forms share one checker, CheckLayout: one takes a whole packed
 * block, the other a header, colour table and rows held apart. CheckLayout validates sizes,
 * handles a negative height and sets the table, mask and pixel pointers. The second form then
 * points them at the separate parts. ExpandRow uses a finished layout, taking bit-field masks from
 * Masks and handing 5-5-5 rows to a template instantiated once per rule.
 */
#include "image/PixelRows.h"

#include <climits>

namespace {

std::uint32_t LoadU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint16_t LoadU16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

} // namespace

RgbQuad PictureLayout::Color(int index) const {
    if (index >= colorCount)
        return {};
    const std::uint8_t* e = colors + static_cast<std::size_t>(index) * colorEntrySize;
    return RgbQuad{e[0], e[1], e[2], 0};
}

// Masks are red, green, blue. For plain 16 bits this is 5-5-5 (red at bits 10 to 14), and for 32
// bits the three low bytes.
std::array<std::uint32_t, 3> PictureLayout::Masks() const {
    if (masks != nullptr)
        return {LoadU32(masks), LoadU32(masks + 4), LoadU32(masks + 8)};
    if (bitCount == 16)
        return {0x7C00u, 0x03E0u, 0x001Fu};
    return {0xFF0000u, 0x00FF00u, 0x0000FFu};
}

namespace {

// The checks and offsets shared by both forms of ReadLayout; `l` has the header's fields.
std::optional<PictureLayout> CheckLayout(PictureLayout l, const std::uint8_t* header, std::size_t headerSize,
                                         std::size_t blockSize, RowOrder order) {
    // A negative height means top-down only when the caller allows Either. INT_MIN is excluded
    // because negating it overflows. Any other negative height reaches DibSizeAllowed unchanged.
    if (l.height < 0 && l.height != INT_MIN && order == RowOrder::Either) {
        l.topDown = true;
        l.height = -l.height;
    }
    if (!DibSizeAllowed(l.width, l.height, l.bitCount))
        return std::nullopt;
    const auto tableBytes = static_cast<std::size_t>(DibColorTableSize(header));
    l.colorCount = l.compression == kBiBitfields ? 0 : DibColorCount(header);
    l.stride = static_cast<std::size_t>(DibRowStride(l.bitCount, l.width));
    l.pixelOffset = headerSize + tableBytes;
    // The offset is tested before subtracting, so the unsigned difference cannot wrap.
    if (blockSize < l.pixelOffset ||
        blockSize - l.pixelOffset < l.stride * static_cast<std::size_t>(l.height))
        return std::nullopt;
    // The table and the masks both begin right after the header.
    l.colors = header + headerSize;
    if (l.compression == kBiBitfields)
        l.masks = header + headerSize;
    l.pixels = header + l.pixelOffset;
    return l;
}

} // namespace

std::optional<PictureLayout> ReadLayout(const DibHandle& dib, RowOrder order) {
    if (!dib || dib.Size() < 12)
        return std::nullopt;
    const std::uint8_t* block = dib.Data();
    PictureLayout l;
    const std::uint32_t headerSize = LoadU32(block);
    if (headerSize == 12) {
        BitmapCoreHeader core;
        std::memcpy(&core, block, sizeof core);
        l.width = core.width;
        l.height = core.height;
        l.bitCount = core.bitCount;
        l.colorEntrySize = 3;
    } else {
        if (headerSize < 40 || dib.Size() < headerSize)
            return std::nullopt;
        BitmapInfoHeader info;
        std::memcpy(&info, block, sizeof info);
        l.width = info.width;
        l.height = info.height;
        l.bitCount = info.bitCount;
        l.compression = info.compression;
    }
    return CheckLayout(l, block, headerSize, dib.Size(), order);
}

std::optional<PictureLayout> ReadLayout(const BitmapInfoHeader& header, const std::uint8_t* colorTable,
                                        const std::uint8_t* pixels, std::size_t pixelBytes) {
    // Only an information header of exactly its own size is taken, so the table is assumed to
    // follow such a header.
    if (header.size != sizeof header)
        return std::nullopt;
    PictureLayout l;
    l.width = header.width;
    l.height = header.height;
    l.bitCount = header.bitCount;
    l.compression = header.compression;
    // Checked as one block of no header bytes, with the table and the rows where they really are.
    auto checked = CheckLayout(l, reinterpret_cast<const std::uint8_t*>(&header), sizeof header,
                               std::size_t(-1), RowOrder::BottomUp);
    if (!checked || pixelBytes < checked->stride * static_cast<std::size_t>(checked->height))
        return std::nullopt;
    checked->colors = colorTable;
    checked->masks = checked->compression == kBiBitfields ? colorTable : nullptr;
    checked->pixels = pixels;
    // The pixels are not inside one block here, so there is no offset to report.
    checked->pixelOffset = 0;
    return checked;
}

bool CanExpand(const PictureLayout& layout) {
    if (layout.compression == kBiRgb)
        return true;
    return layout.compression == kBiBitfields && (layout.bitCount == 16 || layout.bitCount == 32);
}

namespace {

// One instantiation per rule keeps the rule a compile-time constant inside the pixel loop.
template <Widening Rule>
void Expand555Row(const std::uint8_t* src, int first, int count, std::uint8_t* bgrx) {
    for (int x = first; x < first + count; ++x, bgrx += 4) {
        const Bgrx p = Expand555<Rule>(LoadU16(src + 2 * x));
        bgrx[0] = p.b;
        bgrx[1] = p.g;
        bgrx[2] = p.r;
        bgrx[3] = 0;
    }
}

using Expand555Fn = void (*)(const std::uint8_t*, int, int, std::uint8_t*);

struct RuleEntry {
    Widening rule;
    Expand555Fn expand;
};
// Each of the four Widening values has exactly one entry, so the loop in ExpandRow always runs
// exactly one row function.
constexpr RuleEntry kExpand555[] = {
    {Widening::Replicate, Expand555Row<Widening::Replicate>},
    {Widening::ShiftBy3, Expand555Row<Widening::ShiftBy3>},
    {Widening::Rgb555Level, Expand555Row<Widening::Rgb555Level>},
    {Widening::Rounded, Expand555Row<Widening::Rounded>},
};

} // namespace

// The rule applies only to bit-field pixels and to plain 16-bit pixels. 24-bit, 32-bit and palette
// pixels are copied or looked up as they are.
void ExpandRow(const PictureLayout& l, int row, int first, int count, std::uint8_t* bgrx, Widening rule) {
    const std::uint8_t* src = l.MemoryRow(row);
    auto put = [&bgrx](std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        bgrx[0] = b;
        bgrx[1] = g;
        bgrx[2] = r;
        bgrx[3] = 0;
        bgrx += 4;
    };
    if (l.compression == kBiBitfields) {
        // Extract widens each field by the rule. With Rounded it scales by the mask's own largest
        // value, so a mask of 0x7C00 maps 31 to 255.
        const auto masks = l.Masks();
        const MaskField red(masks[0]), green(masks[1]), blue(masks[2]);
        for (int x = first; x < first + count; ++x) {
            const std::uint32_t p = l.bitCount == 16 ? LoadU16(src + 2 * x) : LoadU32(src + 4 * x);
            put(blue.Extract(p, rule), green.Extract(p, rule), red.Extract(p, rule));
        }
        return;
    }
    switch (l.bitCount) {
    case 32:
        for (int x = first; x < first + count; ++x)
            put(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
        break;
    case 24:
        for (int x = first; x < first + count; ++x)
            put(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
        break;
    case 16:
        for (const RuleEntry& e : kExpand555)
            if (e.rule == rule)
                e.expand(src, first, count, bgrx);
        break;
    default: {
        // Palette pixels are packed from the most significant bit: a 4-bit byte 0xAB holds
        // pixel A on the left and pixel B on the right.
        const int bits = l.bitCount;
        const int perByte = 8 / bits;
        const int mask = (1 << bits) - 1;
        for (int x = first; x < first + count; ++x) {
            // For 4 bits, x = 0 reads the high nibble (shift 4) and x = 1 the low nibble (shift
            // 0). For 1 bit, x = 0 reads bit 7.
            const int shift = 8 - bits * (x % perByte + 1);
            const RgbQuad c = l.Color((src[x / perByte] >> shift) & mask);
            put(c.blue, c.green, c.red);
        }
        break;
    }
    }
}
