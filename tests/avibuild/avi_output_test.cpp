// AviWriter: every file is read back with libavformat/libavcodec or ffprobe, never with our own
// reader; the RIFF walker only looks at header fields those readers do not expose.

#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "avi_readback.h"
#include "avibuild/AviWriter.h"
#include "avibuild/Compressor.h"
#include "avibuild/RiffLayout.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// Every test writes its files into a folder of its own, named after the process (ctest runs
// tests of this file side by side, and other checkouts' suites may run at the same time) and
// removed with everything in it when the test ends, whether it passed or not.
class AviScratch : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = testing::TempDir() + "tessaplume-avi-" + std::to_string(::getpid());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        current_ = folder_;
    }
    void TearDown() override {
        current_.clear();
        std::filesystem::remove_all(folder_);
    }

  public:
    static std::string current_; // the running test's folder

  private:
    std::string folder_;
};
std::string AviScratch::current_;

std::string TempAvi(const std::string& name) {
    return AviScratch::current_ + "/" + name + ".avi";
}

class AviCompressors : public AviScratch {};
class AviFormats : public AviScratch {};
class AviOpenDml : public AviScratch {};
class AviHeaders : public AviScratch {};
class AviUncompressed : public AviScratch {};
// Named apart from the writer and its header structure.
class AviWriterFiles : public AviScratch {};

struct FrameSpec {
    int picture; // index into the picture list
    bool key;
};

// A refused frame's entry in the results of Build: its error's kind.
int Refused(ErrorKind kind) {
    return 1 + static_cast<int>(kind);
}

// Opens, creates the stream from the first frame's picture, writes the frames, closes.
// Returns the WriteFrame results, 0 for a frame written and Refused(kind) for one refused; an
// empty list when the stream was not created.
std::vector<int> Build(const std::string& path, const std::vector<DibHandle>& pictures,
                       const std::vector<FrameSpec>& frames, const CompressionOptions& options, int rate,
                       const AviWriterLimits& limits = {}) {
    FixedCompressionChooser chooser(options);
    AviWriter out(&chooser, limits);
    std::vector<int> results;
    if (!out.Open(path))
        return results;
    if (out.CreateStream(rate, pictures[frames.at(0).picture])) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const DibHandle& dib = pictures[frames[i].picture];
            const Result<void> written =
                out.WriteFrame(int(i), dib, DibHeader(dib)->sizeImage, frames[i].key);
            results.push_back(written ? 0 : Refused(written.error().kind));
        }
    }
    (void)out.Close(); // fails after a failed write; the results say which
    return results;
}

CompressionOptions Codec(const std::string& name) {
    CompressionOptions o;
    o.codec = name;
    return o;
}

template <typename T> T Field(const RiffChunk* chunk, std::size_t offset) {
    T value{};
    if (chunk != nullptr && offset + sizeof(T) <= chunk->body.size())
        std::memcpy(&value, chunk->body.data() + offset, sizeof(T));
    return value;
}

// The first frame's format as the dialog sees it.
std::vector<std::string> OfferedNames(const DibHandle& dib) {
    std::vector<std::string> names;
    for (const CompressorInfo& c : AvailableCompressors(*DibHeader(dib), DibColors(dib)))
        names.push_back(c.name);
    return names;
}

} // namespace

TEST_F(AviHeaders, WorkedExamplesReadBack) {
    struct Case {
        int width, height, bits, rate;
        std::uint32_t suggested;
    };
    // The suggested buffer size is one frame's rows with their padding to 4 bytes: 641 pixels
    // take 1923 bytes, stored as 1924.
    for (const Case c : {Case{640, 480, 24, 3, 921600}, Case{641, 3, 24, 3, 5772}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string path = TempAvi("header");
        std::vector<DibHandle> pictures;
        pictures.push_back(TestPicture(c.width, c.height, c.bits, 1));
        ASSERT_EQ(Build(path, pictures, {{0, true}}, Codec("raw"), c.rate), std::vector<int>{0});

        const std::vector<RiffChunk> riff = ReadRiff(path);
        ASSERT_EQ(riff.size(), 1u);
        const RiffChunk* strh = riff[0].Find("hdrl/strl/strh");
        ASSERT_NE(strh, nullptr);
        EXPECT_EQ(Field<std::uint32_t>(strh, 0), FourCc("vids"));
        EXPECT_EQ(Field<std::uint32_t>(strh, offsetof(AviStreamHeader, scale)), 1u);
        EXPECT_EQ(Field<std::uint32_t>(strh, offsetof(AviStreamHeader, rate)), std::uint32_t(c.rate));
        EXPECT_EQ(Field<std::uint32_t>(strh, offsetof(AviStreamHeader, suggestedBufferSize)), c.suggested);
        EXPECT_EQ(Field<std::int16_t>(strh, offsetof(AviStreamHeader, frameLeft)), 0);
        EXPECT_EQ(Field<std::int16_t>(strh, offsetof(AviStreamHeader, frameTop)), 0);
        EXPECT_EQ(Field<std::int16_t>(strh, offsetof(AviStreamHeader, frameRight)), c.width);
        EXPECT_EQ(Field<std::int16_t>(strh, offsetof(AviStreamHeader, frameBottom)), c.height);

        const AviReadBack back = ReadAvi(path);
        ASSERT_TRUE(back.opened);
        EXPECT_EQ(back.codecId, AV_CODEC_ID_RAWVIDEO);
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        EXPECT_EQ(back.rateNum, c.rate);
        EXPECT_EQ(back.rateDen, 1);
        ASSERT_EQ(back.frames.size(), 1u);
        EXPECT_EQ(back.frames[0], DibToBgr24(pictures[0]));
    }
}

TEST_F(AviUncompressed, EveryBitCountDecodesToTheInputPixels) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE("bit count " + std::to_string(bits));
        const std::string path = TempAvi("raw" + std::to_string(bits));
        std::vector<DibHandle> pictures;
        pictures.push_back(TestPicture(37, 11, bits, 1)); // odd width: rows carry padding
        pictures.push_back(TestPicture(37, 11, bits, 2));
        ASSERT_EQ(DibHeader(pictures[0])->clrUsed, 0u); // a palette of "all colours" must survive
        ASSERT_EQ(Build(path, pictures, {{0, true}, {1, true}}, Codec("raw"), 10), (std::vector<int>{0, 0}));

        const AviReadBack back = ReadAvi(path);
        EXPECT_EQ(back.decodeErrors, 0);
        ASSERT_EQ(back.frames.size(), 2u);
        EXPECT_EQ(back.frames[0], DibToBgr24(pictures[0]));
        EXPECT_EQ(back.frames[1], DibToBgr24(pictures[1]));
        if (bits <= 8) {
            // Palette pictures make a 24-bit stream, so that each frame keeps its own colours.
            const std::vector<RiffChunk> riff = ReadRiff(path);
            ASSERT_EQ(riff.size(), 1u);
            const RiffChunk* strf = riff[0].Find("hdrl/strl/strf");
            ASSERT_NE(strf, nullptr);
            EXPECT_EQ(strf->body.size(), 40u);
            EXPECT_EQ(Field<std::uint16_t>(strf, 14), 24);
        }
    }
}

TEST_F(AviUncompressed, EveryFrameIsAKeyFrameWhateverTheCallerMarks) {
    // A picture written three times, then another written twice: the copies are whole frames,
    // so a reader seeking to one must be allowed to start there.
    const std::string path = TempAvi("keys");
    std::vector<DibHandle> pictures;
    pictures.push_back(TestPicture(16, 8, 24, 1));
    pictures.push_back(TestPicture(16, 8, 24, 2));
    ASSERT_EQ(
        Build(path, pictures, {{0, true}, {0, false}, {0, false}, {1, true}, {1, false}}, Codec("raw"), 3),
        (std::vector<int>(5, 0)));
    // The demuxer calls every uncompressed frame a key frame; the index holds the file's marks.
    const AviReadBack back = ReadAvi(path, false);
    EXPECT_EQ(back.indexKeyFlags, std::vector<bool>(5, true));
}

TEST_F(AviCompressors, TheRequiredCompressorsAreOffered) {
    const DibHandle dib = TestPicture(64, 48, 32, 1);
    const std::vector<std::string> names = OfferedNames(dib);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "raw");
    for (const char* required : {"mjpeg", "ffv1", "huffyuv", "utvideo", "h264", "mpeg4"})
        EXPECT_NE(std::find(names.begin(), names.end(), required), names.end()) << required;
}

TEST_F(AviCompressors, EveryOfferedCompressorWritesADecodableSeekableFile) {
    struct Format {
        int width, height, bits;
    };
    // ffprobe reads each compressor's file of the first format; the in-process read, the same
    // libraries, stands in for it with the others (no complaint logged, every frame decoded).
    bool firstFormat = true;
    for (const Format f : {Format{64, 48, 32}, Format{33, 17, 24}, Format{40, 30, 8}}) {
        std::vector<DibHandle> pictures;
        pictures.push_back(TestPicture(f.width, f.height, f.bits, 1));
        pictures.push_back(TestPicture(f.width, f.height, f.bits, 2));
        const std::vector<FrameSpec> frames = {{0, true}, {0, false}, {0, false},
                                               {1, true}, {1, false}, {1, false}};
        for (const CompressorInfo& info : AvailableCompressors(*DibHeader(pictures[0]))) {
            SCOPED_TRACE(info.name + " " + std::to_string(f.width) + "x" + std::to_string(f.height) + "x" +
                         std::to_string(f.bits));
            const std::string path = TempAvi("codec-" + info.name);
            ASSERT_EQ(Build(path, pictures, frames, Codec(info.name), 5), std::vector<int>(frames.size(), 0));

            if (firstFormat) {
                EXPECT_EQ(FfprobeDecodedFrames(path), int(frames.size()));
            }
            const AviReadBack back = ReadAvi(path);
            EXPECT_EQ(back.decodeErrors, 0);
            EXPECT_EQ(back.logErrors, std::vector<std::string>{});
            ASSERT_EQ(back.frames.size(), frames.size());
            ASSERT_EQ(back.keyFlags.size(), frames.size());
            // Frames the caller marked key are key frames, and every key frame really decodes
            // alone, so seeking to one never shows garbage.
            EXPECT_TRUE(back.keyFlags[0]);
            EXPECT_TRUE(back.keyFlags[3]);
            for (std::size_t i = 0; i < back.keyFlags.size(); ++i) {
                if (back.keyFlags[i]) {
                    EXPECT_TRUE(DecodesAlone(back, i)) << "frame " << i;
                }
            }
            for (std::size_t i = 0; info.lossless && i < frames.size(); ++i)
                EXPECT_EQ(back.frames[i], DibToBgr24(pictures[frames[i].picture])) << "frame " << i;
        }
        firstFormat = false;
    }
}

TEST_F(AviOpenDml, FilesBeyondTheSegmentLimitContinueInAvixSegments) {
    AviWriterLimits limits;
    limits.segmentBytes = 64 * 1024;
    limits.maxSegments = 32; // the super index lives in the first segment's header
    std::vector<DibHandle> pictures;
    for (int i = 0; i < 5; ++i)
        pictures.push_back(TestPicture(40, 30, 24, i));
    std::vector<FrameSpec> frames;
    for (int i = 0; i < 120; ++i)
        frames.push_back({i % 5, i % 4 == 0});
    for (const char* codec : {"raw", "ffv1"}) {
        SCOPED_TRACE(codec);
        const std::string path = TempAvi(std::string("odml-") + codec);
        ASSERT_EQ(Build(path, pictures, frames, Codec(codec), 25, limits),
                  std::vector<int>(frames.size(), 0));

        const std::vector<RiffChunk> riff = ReadRiff(path);
        ASSERT_GE(riff.size(), 3u);
        for (std::size_t i = 0; i < riff.size(); ++i) {
            EXPECT_EQ(riff[i].id, "RIFF");
            EXPECT_LE(riff[i].size + 8u, limits.segmentBytes);
            EXPECT_EQ(riff[i].type, i == 0 ? "AVI " : "AVIX");
        }
        EXPECT_EQ(Field<std::uint32_t>(riff[0].Find("hdrl/odml/dmlh"), 0), 120u);

        // Read in process, with libav's complaints collected as "ffprobe -v error" would show them.
        const AviReadBack back = ReadAvi(path);
        EXPECT_EQ(back.decodeErrors, 0);
        EXPECT_EQ(back.logErrors, std::vector<std::string>{});
        ASSERT_EQ(back.frames.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(back.frames[i], DibToBgr24(pictures[frames[i].picture])) << "frame " << i;
        }
        // Every uncompressed frame is a key frame, also in the AVIX segments.
        if (std::string(codec) == "raw") {
            EXPECT_EQ(back.indexKeyFlags, std::vector<bool>(frames.size(), true));
        }
    }
}

// The super index is reserved in the header for the most segments the stream may need: every
// slot is 16 bytes of every file. Lossy frames are small, so 1,024 segments of a GiB hold days of
// video; raw and lossless streams keep the whole limit.
TEST_F(AviOpenDml, TheSuperIndexReservesRoomByTheKindOfStream) {
    std::vector<DibHandle> pictures;
    pictures.push_back(TestPicture(64, 48, 24, 1));
    const std::vector<FrameSpec> frames = {{0, true}, {0, true}};
    struct Case {
        const char* codec;
        std::uint32_t slots;
    };
    for (const Case c : {Case{"raw", 4096}, Case{"ffv1", 4096}, Case{"mjpeg", 1024}, Case{"h264", 1024}}) {
        SCOPED_TRACE(c.codec);
        const std::string path = TempAvi(std::string("indx-") + c.codec);
        ASSERT_EQ(Build(path, pictures, frames, Codec(c.codec), 25), std::vector<int>(frames.size(), 0));
        const std::vector<RiffChunk> riff = ReadRiff(path);
        ASSERT_FALSE(riff.empty());
        const RiffChunk* indx = riff[0].Find("hdrl/strl/indx");
        ASSERT_NE(indx, nullptr);
        EXPECT_EQ(indx->body.size(), sizeof(SuperIndexHeader) + c.slots * sizeof(SuperIndexEntry));
        EXPECT_EQ(Field<std::uint32_t>(indx, offsetof(SuperIndexHeader, entriesInUse)), 1u);
        EXPECT_EQ(FfprobeDecodedFrames(path), int(frames.size()));
    }
}

TEST_F(AviWriterFiles, BuildWithoutFramesLeavesTheOldFileAndCreatesNothing) {
    for (const bool withStream : {false, true}) {
        for (const bool oldFile : {false, true}) {
            SCOPED_TRACE(std::string(withStream ? "stream, no frames" : "no stream") +
                         (oldFile ? ", old file" : ""));
            const std::string path = TempAvi("empty");
            std::filesystem::remove(path);
            if (oldFile)
                std::ofstream(path) << std::string(100000, 'x');

            AviWriter out(nullptr);
            ASSERT_TRUE(out.Open(path));
            if (withStream) {
                const DibHandle dib = TestPicture(8, 8, 24, 1);
                ASSERT_TRUE(out.CreateStream(3, dib));
            }
            EXPECT_TRUE(out.Close());

            EXPECT_EQ(std::filesystem::exists(path), oldFile);
            if (oldFile) {
                EXPECT_EQ(std::filesystem::file_size(path), 100000u);
            }
            EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
        }
    }
}

TEST_F(AviWriterFiles, ACancelledOrImpossibleChoiceCreatesNoStream) {
    struct Cancel : CompressionChooser {
        std::optional<CompressionOptions> Choose(const BitmapInfoHeader& format, const RgbQuad*) override {
            EXPECT_EQ(format.width, 8);
            return std::nullopt;
        }
    } cancel;
    FixedCompressionChooser unknown(Codec("no-such-codec"));
    for (CompressionChooser* chooser : std::vector<CompressionChooser*>{&cancel, &unknown}) {
        const std::string path = TempAvi("cancel");
        std::filesystem::remove(path);
        const DibHandle dib = TestPicture(8, 8, 24, 1);
        AviWriter out(chooser);
        ASSERT_TRUE(out.Open(path));
        EXPECT_FALSE(out.CreateStream(3, dib));
        const Result<void> written = out.WriteFrame(0, dib, DibHeader(dib)->sizeImage, true);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, ErrorKind::NotReady);
        EXPECT_TRUE(out.Close());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(AviWriterFiles, FramesThatDoNotMatchTheStreamAreRefused) {
    // Stream: 1 x 4 pixels at 24 bits.
    const DibHandle stream = TestPicture(1, 4, 24, 1);
    const DibHandle wider = TestPicture(2, 4, 24, 2);
    struct Case {
        const char* what;
        const DibHandle* frame;
        std::int32_t index;
        std::uint32_t bytes;
        ErrorKind expected;
    };
    const std::uint32_t size = DibHeader(stream)->sizeImage;
    const Case cases[] = {
        {"other width", &wider, 0, DibHeader(wider)->sizeImage, ErrorKind::WrongFormat},
        {"index gap", &stream, 1, size, ErrorKind::InvalidArgument},
        {"short byte count", &stream, 0, size - 1, ErrorKind::InvalidArgument},
    };
    const std::string path = TempAvi("refuse");
    AviWriter out(nullptr);
    ASSERT_TRUE(out.Open(path));
    ASSERT_TRUE(out.CreateStream(3, stream));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<void> written = out.WriteFrame(c.index, *c.frame, c.bytes, true);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, c.expected);
    }
    EXPECT_TRUE(out.WriteFrame(0, stream, size, true));
    EXPECT_TRUE(out.Close());
    const AviReadBack back = ReadAvi(path);
    ASSERT_EQ(back.frames.size(), 1u);
    EXPECT_EQ(back.frames[0], DibToBgr24(stream));
}

namespace {

// A 16- or 32-bit picture with bit-field masks (red, green, blue), pixels from TestPicture.
DibHandle BitfieldPicture(int width, int height, int bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                          int seed) {
    const DibHandle plain = TestPicture(width, height, bits, seed);
    DibHandle dib = DibCreate(width, height, bits, kBiBitfields);
    const std::uint32_t masks[3] = {r, g, b};
    std::memcpy(DibColors(dib), masks, sizeof masks);
    std::memcpy(DibPixels(dib.Data()), DibPixels(plain.Data()), DibHeader(dib)->sizeImage);
    return dib;
}

// A palette picture whose colour table is its own (TestPicture gives every seed the same one).
DibHandle OwnPalettePicture(int bits, int seed, std::uint8_t red) {
    DibHandle dib = TestPicture(9, 5, bits, seed);
    RgbQuad* colors = DibColors(dib);
    for (int i = 0; i < DibColorCount(DibHeader(dib)); ++i)
        colors[i] = RgbQuad{std::uint8_t(i * 3 + seed), std::uint8_t(200 - i), red, 0};
    return dib;
}

DibHandle GreyPicture(std::uint8_t level) {
    DibHandle dib = DibCreate(9, 5, 8);
    DibFillGrayTable(dib.Data(), 256);
    std::memset(DibPixels(dib.Data()), level, DibHeader(dib)->sizeImage);
    return dib;
}

} // namespace

// Every frame of a build decodes (libavcodec) with its own colours, whatever the format of the
// pictures before it: each frame is brought to the stream's format, and the stream's format is
// one every reader decodes.
TEST_F(AviFormats, EveryFrameDecodesAsItsPicture) {
    struct Case {
        const char* name;
        std::vector<DibHandle> pictures; // the first makes the stream
        const char* codec;
        std::uint16_t strfBits; // the stream's format as the file declares it
        std::uint32_t strfCompression;
        // Levels a channel may differ: 5-6-5 into 5-5-5 loses green's lowest bit, and 5-bit
        // levels widened to 8 bits are not all 6-bit levels widened.
        int tolerance;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* name, std::vector<DibHandle> pictures, const char* codec,
                         std::uint16_t bits, std::uint32_t compression, int tolerance) {
        cases.push_back(Case{name, std::move(pictures), codec, bits, compression, tolerance});
    };
    {
        std::vector<DibHandle> v;
        v.push_back(OwnPalettePicture(8, 1, 250)); // red
        v.push_back(OwnPalettePicture(8, 2, 0));   // blue and green, no red
        v.push_back(OwnPalettePicture(4, 3, 90));
        v.push_back(GreyPicture(77));
        add("palettes of their own, uncompressed", std::move(v), "raw", 24, 0, 0);
    }
    {
        std::vector<DibHandle> v;
        v.push_back(TestPicture(9, 5, 24, 1));
        v.push_back(GreyPicture(77));
        v.push_back(OwnPalettePicture(1, 4, 30));
        add("grey and palette into a colour stream", std::move(v), "raw", 24, 0, 0);
    }
    {
        std::vector<DibHandle> v;
        v.push_back(TestPicture(9, 5, 32, 1));
        v.push_back(TestPicture(9, 5, 24, 2));
        v.push_back(GreyPicture(200));
        v.push_back(TestPicture(9, 5, 16, 3));
        add("24-bit, grey and 16-bit after 32-bit into a 24-bit stream", std::move(v), "raw", 24, 0, 0);
    }
    {
        std::vector<DibHandle> v;
        v.push_back(BitfieldPicture(9, 5, 32, 0xFF000000, 0xFF0000, 0xFF00, 1));
        v.push_back(TestPicture(9, 5, 32, 2));
        add("32-bit bit fields as 24-bit rows", std::move(v), "raw", 24, 0, 0);
    }
    {
        std::vector<DibHandle> v;
        v.push_back(TestPicture(9, 5, 16, 1));
        v.push_back(BitfieldPicture(9, 5, 16, 0xF800, 0x07E0, 0x001F, 2));
        add("5-6-5 after 5-5-5", std::move(v), "raw", 16, 0, 4);
    }
    {
        std::vector<DibHandle> v;
        v.push_back(BitfieldPicture(9, 5, 16, 0xF800, 0x07E0, 0x001F, 1));
        v.push_back(TestPicture(9, 5, 16, 2));
        add("5-5-5 after 5-6-5", std::move(v), "raw", 16, 3, 2);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempAvi("formats");
        std::vector<FrameSpec> frames;
        for (std::size_t i = 0; i < c.pictures.size(); ++i)
            frames.push_back({int(i), true});
        ASSERT_EQ(Build(path, c.pictures, frames, Codec(c.codec), 5), std::vector<int>(c.pictures.size(), 0));

        const std::vector<RiffChunk> riff = ReadRiff(path);
        ASSERT_EQ(riff.size(), 1u);
        const RiffChunk* strf = riff[0].Find("hdrl/strl/strf");
        EXPECT_EQ(Field<std::uint16_t>(strf, 14), c.strfBits);
        EXPECT_EQ(Field<std::uint32_t>(strf, 16), c.strfCompression);
        const AviReadBack back = ReadAvi(path);
        EXPECT_EQ(back.decodeErrors, 0);
        ASSERT_EQ(back.frames.size(), c.pictures.size());
        for (std::size_t i = 0; i < c.pictures.size(); ++i) {
            const std::vector<std::uint8_t> want = DibToBgr24(c.pictures[i]);
            ASSERT_EQ(back.frames[i].size(), want.size());
            for (std::size_t k = 0; k < want.size(); ++k)
                ASSERT_NEAR(back.frames[i][k], want[k], c.tolerance) << "frame " << i << " byte " << k;
        }
    }
}

namespace {

// A 16-bit picture whose pixel (x, y) has the 5- or 6-bit levels `levels(x, y)` gives (red,
// green, blue), stored 5-5-5 (compression 0) or 5-6-5 (bit fields).
template <typename Levels> DibHandle Picture16(int width, int height, bool rgb565, Levels levels) {
    DibHandle dib = DibCreate(width, height, 16, rgb565 ? kBiBitfields : kBiRgb);
    if (rgb565) {
        const std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(DibColors(dib), masks, sizeof masks);
    }
    const auto stride = static_cast<std::size_t>(DibRowStride(16, width));
    std::uint8_t* rows = DibPixels(dib.Data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto [r, g, b] = levels(x, y);
            const auto word =
                static_cast<std::uint16_t>(rgb565 ? r << 11 | g << 5 | b : r << 10 | g << 5 | b);
            // Bottom-up rows: picture row y is stored as row height - 1 - y.
            std::uint8_t* p = rows + std::size_t(height - 1 - y) * stride + std::size_t(x) * 2;
            p[0] = std::uint8_t(word & 0xFF);
            p[1] = std::uint8_t(word >> 8);
        }
    }
    return dib;
}

// A level of `bits` bits as 8 bits by bit replication: the highest bits repeat in the low ones,
// so that the top level is 255 and 0 stays 0.
int Expand(int level, int bits) {
    return level << (8 - bits) | level >> (2 * bits - 8);
}

} // namespace

// 16-bit pictures keep their full range with every compressor: white decodes as white, and a
// ramp through every level decodes as the levels widened to 8 bits by bit replication (exactly
// for the lossless compressors, without a bias for the others).
TEST_F(AviCompressors, SixteenBitPicturesKeepTheirFullRange) {
    constexpr int kWidth = 64, kHeight = 32;
    struct Level3 {
        int r, g, b;
    };
    for (const bool rgb565 : {false, true}) {
        const int greenBits = rgb565 ? 6 : 5;
        const int greenTop = (1 << greenBits) - 1;
        const struct {
            const char* name;
            std::function<Level3(int, int)> levels;
        } pictures[] = {
            {"white",
             [&](int, int) {
                 return Level3{31, greenTop, 31};
             }},
            {"ramp",
             [&](int x, int y) {
                 return Level3{x * 31 / (kWidth - 1), y * greenTop / (kHeight - 1),
                               31 - x * 31 / (kWidth - 1)};
             }},
        };
        for (const auto& picture : pictures) {
            std::vector<DibHandle> frames;
            frames.push_back(Picture16(kWidth, kHeight, rgb565, picture.levels));
            // B G R, top row first, as the read-back gives them.
            std::vector<int> want;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const Level3 l = picture.levels(x, y);
                    want.insert(want.end(), {Expand(l.b, 5), Expand(l.g, greenBits), Expand(l.r, 5)});
                }
            }
            const std::vector<CompressorInfo> offered =
                AvailableCompressors(*DibHeader(frames[0]), DibColors(frames[0]));
            EXPECT_GE(offered.size(), 5u);
            for (const CompressorInfo& info : offered) {
                SCOPED_TRACE(info.name + " " + picture.name + (rgb565 ? " 5-6-5" : " 5-5-5"));
                const std::string path = TempAvi("range16-" + info.name);
                ASSERT_EQ(Build(path, frames, {{0, true}}, Codec(info.name), 5), std::vector<int>{0});
                const AviReadBack back = ReadAvi(path);
                EXPECT_EQ(back.decodeErrors, 0);
                ASSERT_EQ(back.frames.size(), 1u);
                ASSERT_EQ(back.frames[0].size(), want.size());
                // Lossless compressors give the widened levels back exactly. The lossy ones may
                // stray a little per pixel, but not on average: levels widened by a plain shift
                // (white as 248) would be 3.5 too dark on average.
                const int tolerance = info.lossless ? 0 : 24;
                double bias = 0;
                int worst = 0;
                for (std::size_t k = 0; k < want.size(); ++k) {
                    const int diff = int(back.frames[0][k]) - want[k];
                    bias += diff;
                    worst = std::max(worst, std::abs(diff));
                }
                bias /= double(want.size());
                EXPECT_LE(worst, tolerance);
                EXPECT_LE(std::abs(bias), info.lossless ? 0.0 : 1.0);
            }
        }
    }
}

// The compressors offered for a bit-field picture are those that take its real pixel format.
TEST_F(AviCompressors, BitfieldPicturesAreOfferedTheCompressorsOfTheirFormat) {
    const DibHandle rgb565 = BitfieldPicture(16, 8, 16, 0xF800, 0x07E0, 0x001F, 1);
    const std::vector<std::string> names = OfferedNames(rgb565);
    ASSERT_NE(std::find(names.begin(), names.end(), "mjpeg"), names.end());
    const std::string path = TempAvi("mjpeg565");
    std::vector<DibHandle> pictures;
    pictures.push_back(DibDuplicate(rgb565));
    ASSERT_EQ(Build(path, pictures, {{0, true}}, Codec("mjpeg"), 5), std::vector<int>{0});
    EXPECT_EQ(FfprobeDecodedFrames(path), 1);
}

TEST_F(AviWriterFiles, AFailedWriteStillLeavesTheFramesBeforeItReadable) {
    // The file size limit makes the disk "full" after a few frames. The build fails, so its
    // frames stay in the temporary file and the older file at the path is kept.
    const std::string target = TempAvi("full");
    const std::string path = target + ".partial";
    std::filesystem::remove(path);
    std::ofstream(target) << "an older video";
    std::vector<DibHandle> pictures;
    for (int i = 0; i < 3; ++i)
        pictures.push_back(TestPicture(64, 64, 24, i)); // 12 KiB each
    std::vector<FrameSpec> frames;
    for (int i = 0; i < 20; ++i)
        frames.push_back({i % 3, true});

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 160 * 1024; // the header alone holds 64 KiB of super index
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<int> results = Build(target, pictures, frames, Codec("raw"), 3);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    const auto ok = std::size_t(std::find_if(results.begin(), results.end(), [](int r) { return r != 0; }) -
                                results.begin());
    ASSERT_LT(ok, frames.size());
    EXPECT_GT(ok, 2u);
    EXPECT_EQ(results[ok], Refused(ErrorKind::WriteFailed));
    EXPECT_EQ(std::filesystem::file_size(target), std::string("an older video").size());
    const AviReadBack back = ReadAvi(path);
    EXPECT_EQ(back.decodeErrors, 0);
    ASSERT_EQ(back.frames.size(), ok);
    for (std::size_t i = 0; i < ok; ++i)
        EXPECT_EQ(back.frames[i], DibToBgr24(pictures[frames[i].picture])) << "frame " << i;
    // Headers and indexes were completed for what is there.
    const std::vector<RiffChunk> riff = ReadRiff(path);
    ASSERT_EQ(riff.size(), 1u);
    EXPECT_NE(riff[0].Find("idx1"), nullptr);
    EXPECT_EQ(Field<std::uint32_t>(riff[0].Find("hdrl/strl/strh"), offsetof(AviStreamHeader, length)), ok);
}

TEST_F(AviWriterFiles, NoRoomForTheFinalIdx1LeavesNoClaimOfAnIndex) {
    // Seven frames at three a second: checkpoints after frames 3 and 6 write idx1 copies, and the
    // last one is where the final idx1 would go. Without room for that idx1, the file must not
    // claim an index: the copy is in the movi list then, which covers every frame.
    std::vector<DibHandle> pictures;
    for (int i = 0; i < 3; ++i)
        pictures.push_back(TestPicture(64, 64, 24, i)); // 12 KiB each
    std::vector<FrameSpec> frames;
    for (int i = 0; i < 7; ++i)
        frames.push_back({i % 3, true});
    const std::string whole = TempAvi("index-room-whole");
    ASSERT_EQ(Build(whole, pictures, frames, Codec("raw"), 3), std::vector<int>(frames.size(), 0));
    const auto size = static_cast<rlim_t>(std::filesystem::file_size(whole));
    std::filesystem::remove(whole);

    // The build fails for want of room: its frames are left in the temporary file.
    const std::string target = TempAvi("index-room");
    const std::string path = target + ".partial";
    std::filesystem::remove(target);
    std::filesystem::remove(path);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = size - 8; // every frame and the final ix00 fit, the final idx1 does not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<int> results = Build(target, pictures, frames, Codec("raw"), 3);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(results, std::vector<int>(frames.size(), 0));

    const std::vector<RiffChunk> riff = ReadRiff(path);
    ASSERT_FALSE(riff.empty());
    const std::uint32_t flags =
        Field<std::uint32_t>(riff[0].Find("hdrl/avih"), offsetof(AviMainHeader, flags));
    EXPECT_EQ(flags & kAvifHasIndex, 0u);
    EXPECT_EQ(riff[0].Find("idx1"), nullptr);
    const RiffChunk* movi = riff[0].Find("movi");
    ASSERT_NE(movi, nullptr);
    EXPECT_EQ(std::count_if(movi->children.begin(), movi->children.end(),
                            [](const RiffChunk& c) { return c.id == "00db"; }),
              7);
    EXPECT_EQ(FfprobeDecodedFrames(path), 7);
    EXPECT_FALSE(std::filesystem::exists(target));
    std::filesystem::remove(path);
}

TEST_F(AviWriterFiles, AKilledBuildKeepsAllButTheLastSecond) {
    // Killed in the first segment, and killed in a later (AVIX) segment.
    for (const std::uint64_t segmentBytes : {std::uint64_t(1) << 30, std::uint64_t(16 * 1024)}) {
        SCOPED_TRACE("segment limit " + std::to_string(segmentBytes));
        const std::string target = TempAvi("killed");
        // The build never reaches the rename: its frames are in the temporary file.
        const std::string path = target + ".partial";
        std::filesystem::remove(target);
        std::filesystem::remove(path);
        constexpr int kRate = 5;
        constexpr int kFrames = 43;
        std::vector<DibHandle> pictures;
        for (int i = 0; i < 4; ++i)
            pictures.push_back(TestPicture(24, 20, 24, i)); // 1440 bytes each
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AviWriterLimits limits;
            limits.segmentBytes = segmentBytes;
            AviWriter out(nullptr, limits);
            if (!out.Open(target) || !out.CreateStream(kRate, pictures[0]))
                _exit(1);
            for (int i = 0; i < kFrames; ++i) {
                const DibHandle& dib = pictures[i % 4];
                if (!out.WriteFrame(i, dib, DibHeader(dib)->sizeImage, true))
                    _exit(1);
            }
            raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const AviReadBack back = ReadAvi(path);
        EXPECT_EQ(back.decodeErrors, 0);
        EXPECT_GE(back.frames.size(), std::size_t(kFrames - kRate));
        EXPECT_LE(back.frames.size(), std::size_t(kFrames));
        for (std::size_t i = 0; i < back.frames.size(); ++i)
            EXPECT_EQ(back.frames[i], DibToBgr24(pictures[i % 4])) << "frame " << i;
        EXPECT_EQ(back.logErrors, std::vector<std::string>{});
        // Readers that go by the index find every frame up to the last checkpoint too, also
        // those of a segment that was still open.
        EXPECT_GE(GstreamerDemuxedFrames(path), kFrames - kRate);

        // libavformat reads on past sizes it finds wrong; stricter readers trust them, so the
        // sizes and counts on disk must already cover those frames.
        std::size_t chunks = 0;
        const std::vector<RiffChunk> riff = ReadRiff(path);
        for (const RiffChunk& segment : riff)
            if (const RiffChunk* movi = segment.Find("movi"))
                chunks += std::size_t(std::count_if(movi->children.begin(), movi->children.end(),
                                                    [](const RiffChunk& c) { return c.id == "00db"; }));
        EXPECT_GE(chunks, std::size_t(kFrames - kRate));
        ASSERT_FALSE(riff.empty());
        EXPECT_GE(Field<std::uint32_t>(riff[0].Find("hdrl/odml/dmlh"), 0), std::uint32_t(kFrames - kRate));
    }
}

TEST_F(AviWriterFiles, EarlierIdx1CopiesTakeAtMostASixteenthOfTheMoviList) {
    // Each checkpoint of the first segment writes an idx1, and the one before it stays behind as
    // JUNK. With chunks this small a copy every second would soon outweigh the frames; the
    // checkpoints wait instead, and the file still reads whole. The copy of the last checkpoint
    // is left behind when the file is completed, whatever its size.
    const std::string path = TempAvi("idx1-copies");
    std::vector<DibHandle> pictures;
    pictures.push_back(TestPicture(24, 20, 24, 1)); // 1440-byte chunks
    pictures.push_back(TestPicture(24, 20, 24, 2));
    constexpr int kFrames = 2000;
    constexpr int kRate = 5;
    std::vector<FrameSpec> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back({i % 2, true});
    ASSERT_EQ(Build(path, pictures, frames, Codec("raw"), kRate), std::vector<int>(frames.size(), 0));

    const std::vector<RiffChunk> riff = ReadRiff(path);
    ASSERT_EQ(riff.size(), 1u);
    const RiffChunk* movi = riff[0].Find("movi");
    ASSERT_NE(movi, nullptr);
    std::uint64_t junk = 0;
    std::uint64_t lastCopy = 0;
    int copies = 0;
    for (const RiffChunk& c : movi->children) {
        if (c.id == "JUNK") {
            junk += 8 + c.size;
            lastCopy = 8 + c.size;
            ++copies;
        }
    }
    EXPECT_GT(copies, 10);
    EXPECT_LT(copies, kFrames / kRate); // fewer than one a second
    EXPECT_LE((junk - lastCopy) * 16, movi->size);
    const RiffChunk* idx1 = riff[0].Find("idx1");
    ASSERT_NE(idx1, nullptr);
    EXPECT_EQ(idx1->size, kFrames * sizeof(Idx1Entry));
    EXPECT_EQ(FfprobeDecodedFrames(path), kFrames);
    EXPECT_EQ(GstreamerDemuxedFrames(path), kFrames);
    std::filesystem::remove(path);
}

TEST(CompressionOptions, TextFormRoundTripsAndRejectsOtherText) {
    CompressionOptions h264;
    h264.codec = "h264";
    h264.quality = 40;
    h264.keyInterval = 25;
    h264.dataRateKbps = 2500;
    for (const CompressionOptions& o : {CompressionOptions{}, h264})
        EXPECT_EQ(CompressionOptionsFromString(CompressionOptionsToString(o)), o);

    struct Case {
        const char* text;
        std::optional<CompressionOptions> expected;
    };
    CompressionOptions clamped;
    clamped.codec = "mjpeg";
    clamped.quality = 100;
    const Case cases[] = {
        {"codec=mjpeg quality=250 key=-3", clamped},
        {"codec=mjpeg quality=100 future=7", clamped},
        {"", std::nullopt},
        {"quality=50", std::nullopt},
        {"codec=mjpeg quality=high", std::nullopt},
        {"mjpeg", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompressionOptionsFromString(c.text), c.expected);
    }
}
