/*
 * Converts a stored bitmap into caller-owned rows of red, green, blue bytes. It checks the header,
 * the bit count and that the row length is 3 x width, then reads the pixel layout. Each stored row
 * is expanded into a scratch row of B G R X and reordered into R G B.
 */
#include <vector>

#include "image/PixelRows.h"
#include "imagefile/JpegFile.h"

Result<void> DibToRgbRows(const DibHandle& dib, int rowLength, std::uint8_t* const* rows) {
    const BitmapInfoHeader* header = dib && dib.Size() >= sizeof(BitmapInfoHeader) ? DibHeader(dib) : nullptr;
    // The product is taken in 64 bits so that 3 x width cannot overflow int; for example, width
    // 640 needs a rowLength of exactly 1920.
    const bool shapeOk = header != nullptr && header->size == sizeof(BitmapInfoHeader) && header->width > 0 &&
                         header->height > 0 && rowLength == 3 * static_cast<std::int64_t>(header->width);
    if (!shapeOk)
        return Error{"Invalid input data"};
    if (!DibBitCountValid(header->bitCount))
        return Error{"Invalid bitmap bit count"};
    std::optional<PictureLayout> layout = ReadLayout(dib);
    if (!layout)
        return Error{"Invalid input data"};
    // The writer has always read 16-bit pixels as 5-5-5 (and 32-bit ones as B G R X), whatever
    // masks a bit-field picture carries.
    layout->compression = kBiRgb;
    layout->masks = nullptr;
    // One B G R X row of 4 bytes per pixel, reused for every row.
    std::vector<std::uint8_t> bgrx(4 * static_cast<std::size_t>(layout->width));
    for (int r = 0; r < layout->height; ++r) {
        ExpandRow(*layout, layout->StoredRow(r), 0, layout->width, bgrx.data(), Widening::Rgb555Level);
        std::uint8_t* out = rows[r];
        for (int x = 0; x < layout->width; ++x, out += 3) {
            // Bytes 2, 1 and 0 of each 4-byte pixel become R, G and B; the fourth byte is dropped.
            out[0] = bgrx[4 * x + 2];
            out[1] = bgrx[4 * x + 1];
            out[2] = bgrx[4 * x];
        }
    }
    return Success();
}
