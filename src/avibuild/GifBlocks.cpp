/*
 * Writes a GIF file's blocks into a growing byte buffer. A caller appends the header once, then a
 * graphic control block and an image for each frame, and finally the trailer. Numbers are written
 * little-endian, each image carries its own colour table padded to a power of two, and its indexes
 * are LZW-coded by AppendGifImageData.
 */
#include "avibuild/GifBlocks.h"

#include <cstring>

#include "avibuild/GifLzw.h"

namespace {

// Low byte first; bits above the sixteenth are dropped, so values over 65535 wrap.
void U16(int value, std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void Bytes(const char* text, std::size_t size, std::vector<std::uint8_t>& out) {
    out.insert(out.end(), text, text + size);
}

// Disposal method 1: the frame stays where it is drawn.
constexpr std::uint8_t kKeepInPlace = 1 << 2;

} // namespace

void AppendGifHeader(int width, int height, std::vector<std::uint8_t>& out) {
    Bytes("GIF89a", 6, out);
    U16(width, out);
    U16(height, out);
    out.push_back(0x70); // no global table; 8 bits of colour resolution
    out.push_back(0);    // background entry
    out.push_back(0);    // square pixels
    static const char kLoop[] = "\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00";
    Bytes(kLoop, sizeof kLoop - 1, out);
}

void AppendGifControl(int delay, int transparent, std::vector<std::uint8_t>& out) {
    out.push_back(0x21);
    out.push_back(0xF9);
    out.push_back(4);
    // Disposal bits, plus the transparent-colour flag (bit 0) only when `transparent` is
    // non-negative.
    out.push_back(static_cast<std::uint8_t>(kKeepInPlace | (transparent >= 0 ? 1 : 0)));
    U16(delay, out);
    out.push_back(static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));
    out.push_back(0);
}

void AppendGifImage(const PixelRect& rect, const GifIndexedImage& image, std::vector<std::uint8_t>& out) {
    // Smallest `bits`, at least 1, with 2^bits at least the palette size: 5 colours give 3 bits
    // and an 8-entry table.
    int bits = 1;
    while ((std::size_t{1} << bits) < image.palette.size())
        ++bits;
    out.push_back(0x2C);
    U16(rect.x, out);
    U16(rect.y, out);
    U16(rect.width, out);
    U16(rect.height, out);
    // Local table flag; the size field holds bits - 1 because the format stores 2^(n+1) entries.
    out.push_back(static_cast<std::uint8_t>(0x80 | (bits - 1)));
    const std::size_t tableAt = out.size();
    // Table entries past the palette stay zero.
    out.resize(tableAt + (std::size_t{3} << bits), 0);
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
        out[tableAt + i * 3] = image.palette[i].red;
        out[tableAt + i * 3 + 1] = image.palette[i].green;
        out[tableAt + i * 3 + 2] = image.palette[i].blue;
    }
    // `bits` also sets the LZW minimum code size, which AppendGifImageData raises to at least 2.
    AppendGifImageData(image.indexes.data(), image.indexes.size(), bits, out);
}

void AppendGifTrailer(std::vector<std::uint8_t>& out) {
    out.push_back(0x3B);
}
