// Multi-picture files of stereo cameras read as side-by-side pictures, pixel for pixel as Pillow's
// MPO reader shows their views (the committed references were made by mpo_pictures.py with it),
// and damaged indexes are refused without reading outside the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PictureTestSupport.h"
#include "imagefile/ByteSource.h"
#include "imagefile/JpegFile.h"
#include "imagefile/LoadPicture.h"
#include "imagefile/MpoFile.h"
#include "imagefile/MpoIndex.h"

namespace {

using pictest::TempDir;
using Bytes = std::vector<std::uint8_t>;

std::string DataFile(const std::string& name) {
    return std::string(TESSAPLUME_TEST_DATA) + "/imagefile/" + name;
}

struct Reference {
    int width = 0;
    int height = 0;
    Bytes rgb;
};

// "W H\n" and the R G B bytes, top row first.
Reference ReadReference(const std::string& path) {
    const Bytes bytes = pictest::ReadBytes(path);
    Reference r;
    const auto end = std::find(bytes.begin(), bytes.end(), '\n');
    if (end == bytes.end() ||
        std::sscanf(std::string(bytes.begin(), end).c_str(), "%d %d", &r.width, &r.height) != 2)
        return r;
    r.rgb.assign(end + 1, bytes.end());
    return r;
}

struct GoodFile {
    const char* name;
    int bitCount;
};

class MpoReadsAsPillow : public testing::TestWithParam<GoodFile> {};

TEST_P(MpoReadsAsPillow, SideBySideWithinOneLevel) {
    const GoodFile& c = GetParam();
    std::string path = DataFile(c.name);
    const Reference theirs = ReadReference(path + ".rgb");
    ASSERT_GT(theirs.width, 0);
    const Result<DibHandle> read = LoadPicture(path, "");
    ASSERT_TRUE(read) << read.error().message;
    const BitmapInfoHeader* h = DibHeader(*read);
    ASSERT_EQ(h->width, theirs.width);
    ASSERT_EQ(h->height, theirs.height);
    EXPECT_EQ(h->bitCount, c.bitCount);
    const Bytes ours = pictest::DibRgb(*read);
    ASSERT_EQ(ours.size(), theirs.rgb.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR(ours[i], theirs.rgb[i], 1)
            << "pixel " << i / 3 % theirs.width << ", " << i / 3 / theirs.width << " channel " << i % 3;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MpoReadsAsPillow,
    testing::Values(GoodFile{"mpo-pair.mpo", 24},        // written by Pillow
                    GoodFile{"mpo-exif.mpo", 24},        // views stored turned, orientations 6 and 8
                    GoodFile{"mpo-grey-colour.mpo", 24}, // a grey left view beside a colour one
                    GoodFile{"mpo-three.mpo", 24},       // the third image is not part of the pair
                    GoodFile{"mpo-single.mpo", 24}),     // one image: that picture alone
    [](const testing::TestParamInfo<GoodFile>& info) {
        std::string name = info.param.name;
        name = name.substr(4, name.size() - 8);
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

TEST(MpoFile, ExtensionInAnyCaseChoosesTheReader) {
    TempDir dir;
    const Bytes file = pictest::ReadBytes(DataFile("mpo-pair.mpo"));
    for (const char* name : {"PAIR.MPO", "pair.Mpo"}) {
        pictest::WriteBytes(dir.File(name), file);
        std::string path = name;
        const Result<DibHandle> read = LoadPicture(path, dir.File(""));
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(DibHeader(*read)->width, 48) << name;
    }
}

TEST(MpoFile, ViewsOfDifferentSizesAreRefusedSayingSo) {
    const std::string path = DataFile("mpo-sizes.mpo");
    const Result<DibHandle> read = ReadMpo(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, path + ": The two views differ in size: 24 x 16 and 20 x 16");
}

TEST(MpoFile, JpegWithoutIndexReadsAsThatJpeg) {
    TempDir dir;
    const std::string jpeg = DataFile("phone-portrait-exif6.jpg");
    pictest::WriteBytes(dir.File("plain.mpo"), pictest::ReadBytes(jpeg));
    const Result<DibHandle> ours = ReadMpo(dir.File("plain.mpo"));
    const Result<DibHandle> plain = ReadJpeg(jpeg);
    ASSERT_TRUE(ours);
    ASSERT_TRUE(plain);
    EXPECT_EQ(pictest::DibRgb(*ours), pictest::DibRgb(*plain));
}

TEST(MpoFile, PairBeyondThePixelLimitIsRefusedAsTooLarge) {
    // 48 x 16 at 24 bits: 144-byte rows, 2304 bytes.
    const std::string path = DataFile("mpo-pair.mpo");
    ASSERT_TRUE(ReadMpo(path, 2304));
    const Result<DibHandle> refused = ReadMpo(path, 2303);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::TooLarge);
}

// Where the fields of a fixture's MP index lie, found by walking it as a reader would; the tests
// below patch them.
struct MpfLayout {
    std::size_t header = 0; // file offset of the MP header ("II*\0")
    bool bigEndian = false;
    std::size_t directory = 0;           // file offset of the MP index directory
    std::size_t countValue = 0;          // the number of images
    std::size_t tableLength = 0;         // the byte count of the entry table
    std::size_t tableOffset = 0;         // the entry table's offset
    std::size_t table = 0;               // file offset of the entry table
    std::vector<std::size_t> fieldTypes; // each directory field's type
};

std::uint32_t Get(const Bytes& b, std::size_t at, int n, bool big) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= std::uint32_t{b[at + i]} << 8 * (big ? n - 1 - i : i);
    return v;
}
void Put(Bytes& b, std::size_t at, int n, bool big, std::uint32_t v) {
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> 8 * (big ? n - 1 - i : i));
}

MpfLayout FindLayout(const Bytes& file) {
    MpfLayout l;
    const char name[] = "MPF";
    const auto at = std::search(file.begin(), file.end(), name, name + 4);
    l.header = static_cast<std::size_t>(at - file.begin()) + 4;
    l.bigEndian = file[l.header] == 'M';
    l.directory = l.header + Get(file, l.header + 4, 4, l.bigEndian);
    const int fields = static_cast<int>(Get(file, l.directory, 2, l.bigEndian));
    for (int i = 0; i < fields; ++i) {
        const std::size_t f = l.directory + 2 + 12 * i;
        l.fieldTypes.push_back(f + 2);
        const std::uint32_t tag = Get(file, f, 2, l.bigEndian);
        if (tag == 0xB001)
            l.countValue = f + 8;
        if (tag == 0xB002) {
            l.tableLength = f + 4;
            l.tableOffset = f + 8;
            l.table = l.header + Get(file, f + 8, 4, l.bigEndian);
        }
    }
    return l;
}

// The same file with its MP index in big-endian byte order, as several cameras write it.
Bytes BigEndianIndex(Bytes file) {
    const MpfLayout l = FindLayout(file);
    const auto swap = [&](std::size_t at, int n) { Put(file, at, n, true, Get(file, at, n, false)); };
    file[l.header] = file[l.header + 1] = 'M';
    swap(l.header + 2, 2);
    swap(l.header + 4, 4);
    const int fields = static_cast<int>(Get(file, l.directory, 2, false));
    swap(l.directory, 2);
    for (int i = 0; i < fields; ++i) {
        const std::size_t f = l.directory + 2 + 12 * i;
        const std::uint32_t type = Get(file, f + 2, 2, false);
        swap(f, 2);
        swap(f + 2, 2);
        swap(f + 4, 4);
        if (type != 7) // undefined bytes of 4 or fewer stay as they are; anything else is a number
            swap(f + 8, 4);
        else if (Get(file, f + 4, 4, true) > 4)
            swap(f + 8, 4); // an offset
    }
    const std::size_t images = Get(file, l.tableLength, 4, true) / 16; // already turned
    for (std::size_t i = 0; i < images; ++i) {
        const std::size_t e = l.table + 16 * i;
        swap(e, 4);
        swap(e + 4, 4);
        swap(e + 8, 4);
        swap(e + 12, 2);
        swap(e + 14, 2);
    }
    return file;
}

TEST(MpoFile, BigEndianIndexReadsAlike) {
    const Bytes little = pictest::ReadBytes(DataFile("mpo-pair.mpo"));
    const Bytes big = BigEndianIndex(little);
    ASSERT_NE(big, little);
    const Result<DibHandle> a = ReadMpoMemory(little.data(), little.size());
    const Result<DibHandle> b = ReadMpoMemory(big.data(), big.size());
    ASSERT_TRUE(a);
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(pictest::DibRgb(*a), pictest::DibRgb(*b));
}

struct Damage {
    const char* what;
    std::function<void(Bytes& file, const MpfLayout& l)> apply;
    const char* message; // a part of the error's text
};

class DamagedIndex : public testing::TestWithParam<Damage> {};

// Every damage gives an error, from the file and from memory alike; under the sanitizer build
// it also shows that nothing outside the file is read.
TEST_P(DamagedIndex, IsAnUnreadablePicture) {
    const Damage& c = GetParam();
    Bytes file = pictest::ReadBytes(DataFile("mpo-pair.mpo"));
    const MpfLayout l = FindLayout(file);
    ASSERT_NE(l.countValue, 0u);
    ASSERT_NE(l.table, 0u);
    c.apply(file, l);
    const Result<DibHandle> fromMemory = ReadMpoMemory(file.data(), file.size());
    ASSERT_FALSE(fromMemory);
    EXPECT_NE(fromMemory.error().message.find(c.message), std::string::npos) << fromMemory.error().message;
    TempDir dir;
    pictest::WriteBytes(dir.File("damaged.mpo"), file);
    std::string name = "damaged.mpo";
    const Result<DibHandle> loaded = LoadPicture(name, dir.File(""));
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find(c.message), std::string::npos) << loaded.error().message;
}

constexpr std::size_t kSecond = 16; // the second entry's place in the table

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedIndex,
    testing::Values(
        Damage{"count_0", [](Bytes& f, const MpfLayout& l) { Put(f, l.countValue, 4, false, 0); },
               "no images"},
        Damage{"count_millions",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.countValue, 4, false, 5'000'000); },
               "5000000 images but 2 entries"},
        Damage{"table_of_millions",
               [](Bytes& f, const MpfLayout& l) {
                   Put(f, l.countValue, 4, false, 5'000'000);
                   Put(f, l.tableLength, 4, false, 80'000'000);
               },
               "entries lie outside the segment"},
        Damage{"table_not_whole_entries",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.tableLength, 4, false, 33); }, "multiple of 16"},
        Damage{"table_outside_segment",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.tableOffset, 4, false, 0xFFFFFFF0u); },
               "entries lie outside the segment"},
        Damage{"directory_outside_segment",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.header + 4, 4, false, 60000); },
               "directory lies outside"},
        Damage{"unknown_byte_order", [](Bytes& f, const MpfLayout& l) { f[l.header] = 'X'; },
               "unknown byte order"},
        Damage{"offset_past_end",
               [](Bytes& f, const MpfLayout& l) {
                   Put(f, l.table + kSecond + 8, 4, false, static_cast<std::uint32_t>(f.size()));
               },
               "image 2 reaches past the end"},
        Damage{"size_overflow",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.table + kSecond + 4, 4, false, 0xFFFFFFFFu); },
               "image 2 reaches past the end"},
        Damage{"file_cut_short", [](Bytes& f, const MpfLayout&) { f.resize(f.size() - 100); },
               "image 2 reaches past the end"},
        Damage{"overlapping_first_image",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.table + kSecond + 8, 4, false, 16); },
               "image 2 overlaps"},
        Damage{"first_image_elsewhere",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.table + 8, 4, false, 100); },
               "image 1 has the offset"},
        Damage{"second_at_offset_0",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.table + kSecond + 8, 4, false, 0); },
               "image 2 has the offset 0"},
        Damage{"format_not_jpeg",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.table + kSecond, 4, false, 0x01000000); },
               "image 2 is not JPEG"},
        Damage{"empty_image",
               [](Bytes& f, const MpfLayout& l) { Put(f, l.table + kSecond + 4, 4, false, 0); },
               "image 2 is empty"},
        Damage{"data_not_jpeg",
               [](Bytes& f, const MpfLayout& l) {
                   const std::size_t second = l.header + Get(f, l.table + kSecond + 8, 4, false);
                   f[second] = 'G';
                   f[second + 1] = 'I';
               },
               "image 2: Not a JPEG file"}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.what); });

// The parser alone, on bodies too short for their structures: none reads past its `size`.
TEST(ParseMpoIndex, ShortBodiesAreRefused) {
    const Bytes file = pictest::ReadBytes(DataFile("mpo-pair.mpo"));
    const MpfLayout l = FindLayout(file);
    const std::size_t bodyEnd = l.table + 32;
    for (std::size_t size = 0; size < bodyEnd - l.header; ++size) {
        // A copy of exactly `size` bytes, so that a read past it is a heap overflow under ASan.
        const Bytes body(file.begin() + static_cast<std::ptrdiff_t>(l.header),
                         file.begin() + static_cast<std::ptrdiff_t>(l.header + size));
        EXPECT_FALSE(ParseMpoIndex(body.data(), body.size(), l.header, file.size(), 2)) << size;
    }
    const Bytes whole(file.begin() + static_cast<std::ptrdiff_t>(l.header),
                      file.begin() + static_cast<std::ptrdiff_t>(bodyEnd));
    const Result<std::vector<MpoImage>> images =
        ParseMpoIndex(whole.data(), whole.size(), l.header, file.size(), 2);
    ASSERT_TRUE(images) << images.error().message;
    ASSERT_EQ(images->size(), 2u);
    EXPECT_EQ((*images)[0].offset, 0u);
    EXPECT_EQ((*images)[1].offset + (*images)[1].size, file.size());
}

} // namespace
