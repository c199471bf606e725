#pragma once
// Helpers shared by the picture file tests: a scratch folder, whole-file bytes, pictures with
// content that differs in every row and column, and ImageMagick as the independent reader and
// writer of the files.

#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"
#include "image/Dib.h"

namespace pictest {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool FileExists(const std::string& path);

// A picture of the bit count whose every pixel differs from its neighbours and from its mirror
// images; palette pictures get a table of distinct colours.
DibHandle MakePatternDib(int bitCount, int width, int height);

// The picture a reader gave, or null when it failed.
inline DibHandle PictureOrNull(Result<DibHandle> read) {
    return read ? std::move(*read) : DibHandle{};
}

// The picture as top-down R G B bytes (colour tables looked up; 16-bit is 5-5-5 times 8, or
// widened through its bit-field masks).
std::vector<std::uint8_t> DibRgb(const DibHandle& dib);

// Top-down R G B bytes of a picture file as ImageMagick decodes it.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
};

bool HaveMagick();
// Runs "convert <args>"; true on exit status 0.
bool Magick(const std::string& args);
// Runs "<command>" and returns its standard output, bytes as they come (raw pictures too).
std::string Capture(const std::string& command);
// PSNR of two runs of `n` 8-bit samples; 99 for equal ones.
double Psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n);
// The same over the first a.size() samples of both.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);
Rgb MagickRgb(const std::string& path);

// An APP1 segment with a little-endian EXIF block that holds only the orientation.
std::vector<std::uint8_t> ExifBlock(int orientation);

// Writes top-down pixels of `components` bytes each (1: grey, 3: R G B, 4: stored C M Y K) as a
// JPEG at `quality` with libjpeg-turbo's defaults, with an EXIF orientation when it is not 0.
// False when the file cannot be written.
bool WriteJpegPixels(const std::string& path, int width, int height, int components,
                     const std::vector<std::uint8_t>& pixels, int quality, int orientation = 0);

} // namespace pictest

#define REQUIRE_MAGICK()                                                                                     \
    do {                                                                                                     \
        if (!pictest::HaveMagick())                                                                          \
            GTEST_SKIP() << "ImageMagick convert is not installed";                                          \
    } while (0)
