/*
 * Provides the shared machinery of the picture file tests: a scratch folder that removes itself,
 * whole-file byte reads and writes, synthetic pictures with varied content, a reference conversion
 * of a DIB into top-down R G B bytes, and shell calls to ImageMagick as an outside decoder.
 * MagickRgb gets the size from identify through Capture, then has convert write a raw .rgb side
 * file, which ReadBytes loads. Tests can then compare DibRgb of their own picture with what
 * ImageMagick decoded. WriteJpegPixels builds JPEG inputs directly with libjpeg, optionally
 * carrying the EXIF block from ExifBlock.
 */
#include "PictureTestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <jpeglib.h>

#include "image/PixelRows.h"

namespace pictest {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must end in exactly those six
    // characters and be writable; data() on a non-const std::string gives that buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaplume-picture-XXXXXX").string();
    // On failure path_ stays empty, File() then yields "/name" paths, and the destructor removes
    // nothing.
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload of remove_all keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator copies raw bytes without skipping whitespace; a file that cannot be
    // opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    // A failed open or write is not reported to the caller.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

DibHandle MakePatternDib(int bitCount, int width, int height) {
    // The 1- and 4-bit cases below OR bits into the row, so they rely on the rows from DibCreate
    // starting at zero.
    DibHandle dib = DibCreate(width, height, bitCount);
    const int colors = DibColorCount(DibHeader(dib));
    // Entry i is blue 255 - 7i, green 53i, red 31i + 9, each cut to 8 bits; entry 2 is blue 241,
    // green 106, red 71.
    for (int i = 0; i < colors; ++i)
        DibColors(dib)[i] = RgbQuad{static_cast<std::uint8_t>(255 - i * 7), static_cast<std::uint8_t>(i * 53),
                                    static_cast<std::uint8_t>(i * 31 + 9), 0};
    // Row y starts y strides in; DibRgb treats stored row 0 as the bottom of the picture.
    const auto stride = DibRowStride(bitCount, width);
    std::uint8_t* pixels = DibPixels(dib.Data());
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + y * stride;
        for (int x = 0; x < width; ++x) {
            // The product term breaks mirror symmetry; x = 2, y = 1 gives 6 + 7 + 2 = 15.
            const unsigned v = static_cast<unsigned>(x * 3 + y * 7 + x * y);
            switch (bitCount) {
            case 1:
                // Bit 7 holds the leftmost pixel; x = 0, y = 1 gives 0 + 2 + 1 = 3, so that pixel
                // is set.
                row[x / 8] |= static_cast<std::uint8_t>(((x + y * 2 + (x == 0)) % 3 == 0) << (7 - x % 8));
                break;
            case 4:
                // Even x goes in the high half of the byte; x = 2, y = 1 puts 15 in the high half
                // of row[1].
                row[x / 2] |= static_cast<std::uint8_t>((v % 16) << (x % 2 == 0 ? 4 : 0));
                break;
            case 8:
                // Wraps modulo 256; v = 15 stores 75.
                row[x] = static_cast<std::uint8_t>(v * 5);
                break;
            case 16: {
                // A 5-5-5 word with the top bit clear. x = 1, y = 1 gives 5 << 10 | 9 << 5 | 6 =
                // 0x1526, which is stored low byte first as 0x26, 0x15.
                const unsigned w = (x * 5 % 32) << 10 | (y * 9 % 32) << 5 | ((x + y) * 3 % 32);
                row[2 * x] = static_cast<std::uint8_t>(w);
                row[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
                break;
            }
            default: {
                // Covers 24 and 32 bits, with n bytes per pixel; a 32-bit pixel gets a value in
                // its fourth byte too.
                const int n = bitCount / 8;
                for (int c = 0; c < n; ++c)
                    row[n * x + c] = static_cast<std::uint8_t>(x * 40 + y * 25 * (c + 1) + c * 70);
            }
            }
        }
    }
    return dib;
}

std::vector<std::uint8_t> DibRgb(const DibHandle& dib) {
    const BitmapInfoHeader* h = DibHeader(dib);
    const auto stride = DibRowStride(h->bitCount, h->width);
    const std::uint8_t* pixels = DibPixels(dib.Data());
    const RgbQuad* table = DibColors(dib);
    std::vector<std::uint8_t> out;
    // Stored rows run bottom-up, so walking y from height - 1 down to 0 emits the top row first.
    for (int y = h->height - 1; y >= 0; --y) {
        const std::uint8_t* row = pixels + y * stride;
        for (int x = 0; x < h->width; ++x) {
            RgbQuad c;
            switch (h->bitCount) {
            case 1:
                // Bit 7 of each byte is the leftmost of its eight pixels.
                c = table[(row[x / 8] >> (7 - x % 8)) & 1];
                break;
            case 4:
                c = table[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15];
                break;
            case 8:
                c = table[row[x]];
                break;
            case 16: {
                // The word is little-endian, like the pixels MakePatternDib writes.
                const unsigned w = row[2 * x] | row[2 * x + 1] << 8;
                // With bit fields, the three 32-bit masks take the place of the colour table:
                // masks[0] gives red, masks[1] green and masks[2] blue, and RgbQuad lists blue
                // first.
                if (h->compression == kBiBitfields) {
                    const auto* masks = reinterpret_cast<const std::uint32_t*>(table);
                    c = RgbQuad{MaskField(masks[2]).Extract(w), MaskField(masks[1]).Extract(w),
                                MaskField(masks[0]).Extract(w), 0};
                    break;
                }
                // Without masks the word is 5-5-5 with blue in the low bits, and each level is
                // times 8, so level 31 becomes 248. The word 0x1526 gives red 40, green 72, blue
                // 48.
                c = RgbQuad{static_cast<std::uint8_t>((w & 31) * 8),
                            static_cast<std::uint8_t>((w >> 5 & 31) * 8),
                            static_cast<std::uint8_t>((w >> 10 & 31) * 8), 0};
                break;
            }
            default: {
                // The first three bytes of a 24- or 32-bit pixel are B G R; the fourth byte of a
                // 32-bit pixel is not read.
                const std::uint8_t* p = row + x * (h->bitCount / 8);
                c = RgbQuad{p[0], p[1], p[2], 0};
            }
            }
            out.insert(out.end(), {c.red, c.green, c.blue});
        }
    }
    return out;
}

bool HaveMagick() {
    // command -v exits 0 only when convert is found on PATH; its output is discarded.
    return std::system("command -v convert >/dev/null 2>&1") == 0;
}

bool Magick(const std::string& args) {
    // args goes to the shell as written, so callers quote paths themselves, as MagickRgb does;
    // error output is discarded.
    return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0;
}

std::string Capture(const std::string& command) {
    // If popen fails the pointer is null, the loop never runs and the result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[65536];
    // fread returns 0 at end of output or on error, which ends the loop.
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    return out;
}

double Psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // 255 squared over the mean squared error, in decibels. For n = 3 with one sample off by 1,
    // sum = 1 gives 10 log10(195075), about 52.9; a zero sum returns 99 instead of dividing by
    // zero.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // b must hold at least a.size() samples.
    return Psnr(a.data(), b.data(), a.size());
}

Rgb MagickRgb(const std::string& path) {
    Rgb rgb;
    // [0] selects the first frame, so a multi-frame file still gives one width and height.
    const std::string size = Capture("identify -format '%w %h' '" + path + "[0]' 2>/dev/null");
    // Without both numbers the result has zero size and no bytes.
    if (std::sscanf(size.c_str(), "%d %d", &rgb.width, &rgb.height) != 2)
        return rgb;
    // The side file sits next to the picture and is removed whether or not convert succeeded.
    const std::string raw = path + ".rgb";
    // The rgb: format at depth 8 gives three bytes per pixel, top row first.
    if (Magick("'" + path + "' -depth 8 'rgb:" + raw + "'"))
        rgb.bytes = ReadBytes(raw);
    std::remove(raw.c_str());
    return rgb;
}

// Only the low 8 bits of orientation are stored, in the first byte of the entry's four-byte value
// field.
std::vector<std::uint8_t> ExifBlock(int orientation) {
    // clang-format off
    return {'E', 'x', 'i', 'f', 0, 0,
            'I', 'I', 42, 0, 8, 0, 0, 0,                        // header, IFD at 8
            1, 0,                                               // one entry
            0x12, 0x01, 3, 0, 1, 0, 0, 0,                       // orientation, SHORT, 1
            static_cast<std::uint8_t>(orientation), 0, 0, 0,    // its value
            0, 0, 0, 0};                                        // no next IFD
    // clang-format on
}

bool WriteJpegPixels(const std::string& path, int width, int height, int components,
                     const std::vector<std::uint8_t>& pixels, int quality, int orientation) {
    // The file is closed by fclose when this function returns, after the compressor is destroyed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The standard error manager's error_exit ends the process, so a libjpeg error here stops the
    // test run rather than returning false.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file.get());
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    // Any count other than 1 or 4 is taken as RGB.
    cinfo.in_color_space = components == 4 ? JCS_CMYK : components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults picks settings from in_color_space, so it must follow that assignment.
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantization tables to baseline values.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline.
    if (orientation != 0) {
        const std::vector<std::uint8_t> exif = ExifBlock(orientation);
        // JPEG_APP0 + 1 is the APP1 marker that carries EXIF.
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
    }
    // Rows are tightly packed without padding, so pixels must hold width * height * components
    // bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * components;
    while (cinfo.next_scanline < cinfo.image_height) {
        // JSAMPROW is a non-const pointer type, hence the const_cast.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Only the flush result is returned; the result of fclose is discarded by the deleter.
    return std::fflush(file.get()) == 0;
}

} // namespace pictest
