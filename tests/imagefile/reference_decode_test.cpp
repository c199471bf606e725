// Every kind of picture file a user meets reads as Pillow or ImageMagick shows it: each fixture
// is loaded through LoadPicture and compared with the other reader's decoding, within 1 level a
// channel. The fixtures and their decodings were made once by reference_pictures.py and are kept
// in tests/data/imagefile/reference (its "regenerate" action makes them again), so these cases
// need no Python; the fixtures libjpeg writes here, which no tool of the script writes, are
// decoded by Pillow as the test runs.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "PictureTestSupport.h"
#include "imagefile/LoadPicture.h"

namespace {

using pictest::TempDir;

const std::string kScript = std::string(TESSAPLUME_SOURCE_DIR) + "/tests/imagefile/reference_pictures.py";
const std::string kReferenceDir = std::string(TESSAPLUME_TEST_DATA) + "/imagefile/reference/";
// Debian's Pillow belongs to the system interpreter, whatever else is first on the path.
const std::string kPython = "/usr/bin/python3";

bool HavePillow() {
    return std::system((kPython + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0;
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Splits "<header line>\n<pixels>" as the script writes it; `format` reads the width and height
// from the header (the script's "W H", or a PPM's "P6\nW H\n255").
Decoded SplitDecoding(const std::vector<std::uint8_t>& bytes, int headerLines, const char* format) {
    Decoded d;
    std::size_t end = 0;
    for (int line = 0; line < headerLines; ++line) {
        while (end < bytes.size() && bytes[end] != '\n')
            ++end;
        if (end == bytes.size())
            return d;
        if (line + 1 < headerLines)
            ++end;
    }
    if (std::sscanf(std::string(bytes.begin(), bytes.begin() + std::ptrdiff_t(end)).c_str(), format, &d.width,
                    &d.height) != 2)
        return Decoded{};
    d.rgb.assign(bytes.begin() + std::ptrdiff_t(end) + 1, bytes.end());
    return d;
}

// The decoding of the committed picture `name` kept beside it.
Decoded KeptReference(const std::string& name) {
    return SplitDecoding(pictest::ReadBytes(kReferenceDir + name + ".ppm"), 3, "P6 %d %d");
}

// Pillow's decoding of `path` as the test runs, written through a file in `scratch`.
Decoded LiveReference(const std::string& kind, const std::string& path, const TempDir& scratch) {
    const std::string out = scratch.File("reference.rgb");
    if (std::system(
            (kPython + " " + kScript + " decode " + kind + " '" + path + "' > '" + out + "'").c_str()) != 0)
        return {};
    return SplitDecoding(pictest::ReadBytes(out), 1, "%d %d");
}

// Loads `path` through LoadPicture and compares it with `theirs`.
void ExpectSamePicture(std::string path, const Decoded& theirs) {
    ASSERT_GT(theirs.width, 0) << "no reference decoding for " << path;
    const DibHandle dib = LoadPicture(path, "").value_or({});
    ASSERT_TRUE(dib);
    const BitmapInfoHeader* h = DibHeader(dib);
    ASSERT_EQ(h->width, theirs.width);
    ASSERT_EQ(h->height, theirs.height);
    EXPECT_EQ(h->compression == 0 || (h->compression == 3 && h->bitCount == 16), true) << h->compression;
    const std::vector<std::uint8_t> ours = pictest::DibRgb(dib);
    ASSERT_EQ(ours.size(), theirs.rgb.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR(ours[i], theirs.rgb[i], 1) << "pixel " << i / 3 << " channel " << i % 3;
}

// A 4-component JPEG written with libjpeg in the given colour space (CMYK or YCCK), components
// given as stored (inverted, as the library's Adobe segment declares). Nothing else writes YCCK.
void WriteFourComponentJpeg(const std::string& path, J_COLOR_SPACE space) {
    const int width = 28, height = 20;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, space);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(width * 4);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            const int cell = x / 4 + 7 * (y / 4); // flat 4 x 4 cells, so little depends on the DCT
            row[4 * x + 0] = static_cast<JSAMPLE>(255 - cell * 7 % 256);
            row[4 * x + 1] = static_cast<JSAMPLE>(255 - cell * 23 % 200);
            row[4 * x + 2] = static_cast<JSAMPLE>(255 - cell * 41 % 256);
            row[4 * x + 3] = static_cast<JSAMPLE>(255 - cell * 5 % 120);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

struct Case {
    const char* kind;
    const char* extension;
};

std::string CaseName(const char* kind) {
    std::string name = kind;
    for (char& ch : name)
        if (ch == '-' || ch == '.')
            ch = '_';
    return name;
}

class ReferenceDecode : public testing::TestWithParam<Case> {};

TEST_P(ReferenceDecode, MatchesTheOtherReader) {
    const std::string name = std::string(GetParam().kind) + GetParam().extension;
    ExpectSamePicture(kReferenceDir + name, KeptReference(name));
}

// Files that once read wrong (refused, undecoded, washed out, black, on their side) are kept in
// the test data and compared the same way.
class KeptFiles : public testing::TestWithParam<const char*> {};

TEST_P(KeptFiles, MatchTheOtherReader) {
    ExpectSamePicture(std::string(TESSAPLUME_TEST_DATA) + "/imagefile/" + GetParam(),
                      KeptReference(GetParam()));
}

// Four-component JPEGs written by the libjpeg the program links, in the colour spaces no tool of
// the script writes, against Pillow's decoding of the same file.
class FourComponentJpeg : public testing::TestWithParam<std::pair<const char*, J_COLOR_SPACE>> {};

TEST_P(FourComponentJpeg, MatchesPillow) {
    if (!HavePillow())
        GTEST_SKIP() << "Pillow for " << kPython << " is not installed";
    TempDir dir;
    const std::string path = dir.File(std::string(GetParam().first) + ".jpg");
    WriteFourComponentJpeg(path, GetParam().second);
    ExpectSamePicture(path, LiveReference(GetParam().first, path, dir));
}

INSTANTIATE_TEST_SUITE_P(Libjpeg, FourComponentJpeg,
                         testing::Values(std::make_pair("jpeg-cmyk-libjpeg", JCS_CMYK),
                                         std::make_pair("jpeg-ycck", JCS_YCCK)),
                         [](const auto& info) { return CaseName(info.param.first); });

INSTANTIATE_TEST_SUITE_P(Regressions, KeptFiles,
                         testing::Values("im-default-v5-alpha.bmp", "im-bmp3-rle8.bmp", "im-cmyk.jpg",
                                         "phone-portrait-exif6.jpg", "logo-palette-trns.png"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return CaseName(info.param);
                         });

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReferenceDecode,
    testing::Values(
        Case{"bmp-v4-565", ".bmp"}, Case{"bmp-v5-alpha", ".bmp"}, Case{"bmp-v5-zero-alpha", ".bmp"},
        Case{"bmp-xbgr-bitfields", ".bmp"}, Case{"bmp-v4-palette8", ".bmp"}, Case{"bmp-rle8", ".bmp"},
        Case{"bmp-rle4", ".bmp"}, Case{"bmp-rle8-broken", ".bmp"}, Case{"jpeg-cmyk", ".jpg"},
        Case{"jpeg-exif-1", ".jpg"}, Case{"jpeg-exif-2", ".jpg"}, Case{"jpeg-exif-3", ".jpg"},
        Case{"jpeg-exif-4", ".jpg"}, Case{"jpeg-exif-5", ".jpg"}, Case{"jpeg-exif-6", ".jpg"},
        Case{"jpeg-exif-7", ".jpg"}, Case{"jpeg-exif-8", ".jpg"}, Case{"jpeg-exif-6-big-endian", ".jpg"},
        Case{"png-palette-gamma", ".png"}, Case{"png-rgb-gamma", ".png"}, Case{"png-palette-trns", ".png"},
        Case{"png-palette-trns-bkgd", ".png"}, Case{"png-grey8-trns", ".png"}, Case{"png-grey2-trns", ".png"},
        Case{"png-grey16-trns", ".png"}, Case{"png-rgb-trns", ".png"}, Case{"png-grey-alpha", ".png"},
        Case{"png-rgba", ".png"}, Case{"png-palette4-exif-6", ".png"}, Case{"png-rgb-exif-5", ".png"}),
    [](const testing::TestParamInfo<Case>& info) { return CaseName(info.param.kind); });

} // namespace
