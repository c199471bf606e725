// Every kind of picture file a user meets reads as Pillow or ImageMagick shows it: each fixture
// is made (by reference_pictures.py, or here with libjpeg where no tool writes the kind), loaded
// through LoadPicture, and compared with the other reader's decoding, within 1 level a channel.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "PictureTestSupport.h"
#include "imagefile/LoadPicture.h"

namespace {

using pictest::TempDir;

const std::string kScript = std::string(TESSAPLUME_SOURCE_DIR) + "/tests/imagefile/reference_pictures.py";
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

// The other reader's decoding of `path`, written through a file in `scratch`.
Decoded Reference(const std::string& kind, const std::string& path, const TempDir& scratch) {
    const std::string out = scratch.File("reference.rgb");
    Decoded d;
    if (std::system(
            (kPython + " " + kScript + " decode " + kind + " '" + path + "' > '" + out + "'").c_str()) != 0)
        return d;
    const std::vector<std::uint8_t> bytes = pictest::ReadBytes(out);
    std::size_t end = 0;
    while (end < bytes.size() && bytes[end] != '\n')
        ++end;
    if (end == bytes.size() || std::sscanf(std::string(bytes.begin(), bytes.begin() + end).c_str(), "%d %d",
                                           &d.width, &d.height) != 2)
        return d;
    d.rgb.assign(bytes.begin() + end + 1, bytes.end());
    return d;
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
    J_COLOR_SPACE writtenHere = JCS_UNKNOWN; // made with libjpeg here instead of by the script
};

// Files that once read wrong (refused, undecoded, washed out, black, on their side) are kept in
// the test data and compared the same way.
class KeptFiles : public testing::TestWithParam<const char*> {};

class ReferenceDecode : public testing::TestWithParam<Case> {};

TEST_P(ReferenceDecode, MatchesTheOtherReader) {
    if (!HavePillow())
        GTEST_SKIP() << "Pillow for " << kPython << " is not installed";
    REQUIRE_MAGICK();
    const Case& c = GetParam();
    TempDir dir;
    std::string path = dir.File(std::string(c.kind) + c.extension);
    if (c.writtenHere != JCS_UNKNOWN)
        WriteFourComponentJpeg(path, c.writtenHere);
    else
        ASSERT_EQ(std::system((kPython + " " + kScript + " make " + c.kind + " '" + path + "'").c_str()), 0);
    const Decoded theirs = Reference(c.kind, path, dir);
    ASSERT_GT(theirs.width, 0) << "the reference reader failed";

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

TEST_P(KeptFiles, MatchTheOtherReader) {
    if (!HavePillow())
        GTEST_SKIP() << "Pillow for " << kPython << " is not installed";
    std::string path = std::string(TESSAPLUME_TEST_DATA) + "/imagefile/" + GetParam();
    TempDir dir;
    const Decoded theirs = Reference("file", path, dir);
    ASSERT_GT(theirs.width, 0) << "the reference reader failed";
    const DibHandle dib = LoadPicture(path, "").value_or({});
    ASSERT_TRUE(dib);
    ASSERT_EQ(DibHeader(dib)->width, theirs.width);
    ASSERT_EQ(DibHeader(dib)->height, theirs.height);
    const std::vector<std::uint8_t> ours = pictest::DibRgb(dib);
    ASSERT_EQ(ours.size(), theirs.rgb.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR(ours[i], theirs.rgb[i], 1) << "pixel " << i / 3 << " channel " << i % 3;
}

INSTANTIATE_TEST_SUITE_P(Regressions, KeptFiles,
                         testing::Values("im-default-v5-alpha.bmp", "im-bmp3-rle8.bmp", "im-cmyk.jpg",
                                         "phone-portrait-exif6.jpg", "logo-palette-trns.png"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '-' || ch == '.')
                                     ch = '_';
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReferenceDecode,
    testing::Values(
        Case{"bmp-v4-565", ".bmp"}, Case{"bmp-v5-alpha", ".bmp"}, Case{"bmp-v5-zero-alpha", ".bmp"},
        Case{"bmp-xbgr-bitfields", ".bmp"}, Case{"bmp-v4-palette8", ".bmp"}, Case{"bmp-rle8", ".bmp"},
        Case{"bmp-rle4", ".bmp"}, Case{"bmp-rle8-broken", ".bmp"}, Case{"jpeg-cmyk", ".jpg"},
        Case{"jpeg-cmyk-libjpeg", ".jpg", JCS_CMYK}, Case{"jpeg-ycck", ".jpg", JCS_YCCK},
        Case{"jpeg-exif-1", ".jpg"}, Case{"jpeg-exif-2", ".jpg"}, Case{"jpeg-exif-3", ".jpg"},
        Case{"jpeg-exif-4", ".jpg"}, Case{"jpeg-exif-5", ".jpg"}, Case{"jpeg-exif-6", ".jpg"},
        Case{"jpeg-exif-7", ".jpg"}, Case{"jpeg-exif-8", ".jpg"}, Case{"jpeg-exif-6-big-endian", ".jpg"},
        Case{"png-palette-gamma", ".png"}, Case{"png-rgb-gamma", ".png"}, Case{"png-palette-trns", ".png"},
        Case{"png-palette-trns-bkgd", ".png"}, Case{"png-grey8-trns", ".png"}, Case{"png-grey2-trns", ".png"},
        Case{"png-grey16-trns", ".png"}, Case{"png-rgb-trns", ".png"}, Case{"png-grey-alpha", ".png"},
        Case{"png-rgba", ".png"}, Case{"png-palette4-exif-6", ".png"}, Case{"png-rgb-exif-5", ".png"}),
    [](const testing::TestParamInfo<Case>& info) {
        std::string name = info.param.kind;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
