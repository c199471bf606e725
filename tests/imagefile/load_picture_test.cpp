/*
 * Tests the picture-loading layer: classifying a name by its extension and a buffer by its leading
 * bytes, the note for a file whose contents are another kind than its name says, LoadPicture's
 * name completion, reader choice and pixel-byte limit, and what the writers do when a write fails
 * part-way. Each test builds its inputs in a TempDir with the PNG, BMP and JPEG writers and reads
 * them back, so the writers must work for the reading tests to mean anything. LoadPicture takes
 * the name by reference and rewrites it to the completed path, and the assertions on names and
 * error messages depend on that.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "PictureTestSupport.h"
#include "imagefile/BmpFile.h"
#include "imagefile/JpegFile.h"
#include "imagefile/LoadPicture.h"
#include "imagefile/PictureKind.h"
#include "imagefile/PngFile.h"

namespace {

using pictest::MakePatternDib;
using pictest::TempDir;

// Only the text after the last dot decides, compared without case: "a.b.png" is PNG but
// "frame.bmp.bak" is None. A dot in a folder part, as in "/my.pics/frame", gives no kind. A name
// that is only ".png" still counts as PNG, while "x.pngx" and a non-ASCII byte before "png" do
// not.
TEST(ClassifyPictureExtension, OnlyTheLastDotCountsAndCaseDoesNot) {
    struct Case {
        const char* name;
        PictureKind kind;
    } cases[] = {
        {"Picture.JPG", PictureKind::Jpeg},
        {"a.JpEg", PictureKind::Jpeg},
        {"b.JPE", PictureKind::Jpeg},
        {"s.jps", PictureKind::Jpeg},
        {"c.BMP", PictureKind::Bmp},
        {"d.Png", PictureKind::Png},
        {"a.b.png", PictureKind::Png},
        {"pair.MPO", PictureKind::Mpo},
        {"pair.mpo", PictureKind::Mpo},
        {"movie.avi", PictureKind::None},
        {"scan.gif", PictureKind::None},
        {"frame.bmp.bak", PictureKind::None},
        {"README", PictureKind::None},
        {"/my.pics/frame", PictureKind::None},
        {".png", PictureKind::Png},
        {"x.pngx", PictureKind::None},
        {"bild.\xC3\xA9png", PictureKind::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyPictureExtension(c.name), c.kind) << c.name;
}

// A signature must be complete to count. The two bytes 'B','M' are enough for BMP, but lowercase
// "bm" is not. JPEG needs FF D8 followed by FF, so FF D8 FE and a bare FF D8 are None. The
// six-byte PNG start is recognised, but its first three bytes alone are not. A GIF header and an
// empty buffer give None.
TEST(ClassifyPictureContents, TheFirstBytesNameTheKind) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        PictureKind kind;
    } cases[] = {
        {{'B', 'M', 0x36, 0}, PictureKind::Bmp},
        {{'B', 'M'}, PictureKind::Bmp},
        {{'B'}, PictureKind::None},
        {{'b', 'm', 0, 0}, PictureKind::None},
        {{0xFF, 0xD8, 0xFF, 0xE0}, PictureKind::Jpeg},
        {{0xFF, 0xD8, 0xFE}, PictureKind::None},
        {{0xFF, 0xD8}, PictureKind::None},
        {{0x89, 'P', 'N', 'G', '\r', '\n'}, PictureKind::Png},
        {{0x89, 'P', 'N'}, PictureKind::None},
        {{'G', 'I', 'F', '8'}, PictureKind::None},
        {{}, PictureKind::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyPictureContents(c.bytes.data(), c.bytes.size()), c.kind)
            << ::testing::PrintToString(c.bytes);
}

// The note for a refused picture names the kind its contents are, and only when that differs from
// the kind its extension names.
TEST(OtherPictureKindNote, NamesTheKindTheFileHoldsWhenItIsAnother) {
    TempDir dir;
    const DibHandle picture = MakePatternDib(8, 4, 3);
    ASSERT_EQ(WritePngFile(dir.File("Frame-0001.jpg"), picture), 1);
    ASSERT_EQ(WriteJpegFile(dir.File("photo.png"), picture, 90), 1);
    ASSERT_EQ(WriteBmpFile(dir.File("old.JPEG"), picture), 1);
    ASSERT_EQ(WritePngFile(dir.File("right.png"), picture), 1);
    ASSERT_EQ(WriteJpegFile(dir.File("stereo.mpo"), picture, 90), 1);
    ASSERT_EQ(WritePngFile(dir.File("stereo-png.mpo"), picture), 1);
    ASSERT_EQ(WritePngFile(dir.File("scan.gif"), picture), 1);
    { std::ofstream(dir.File("text.jpg")) << "not a picture"; }
    { std::ofstream(dir.File("empty.bmp")); }
    // A FIFO under a picture name. Opening it for reading with no writer would block, so the note
    // must come back empty without reading it.
    ASSERT_EQ(::mkfifo(dir.File("pipe.jpg").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::string note;
    } cases[] = {
        {"Frame-0001.jpg", "'Frame-0001.jpg' holds PNG data"},
        {"photo.png", "'photo.png' holds JPEG data"},
        {"old.JPEG", "'old.JPEG' holds BMP data"},
        {"scan.gif", "'scan.gif' holds PNG data"},
        {"right.png", ""},
        {"stereo.mpo", ""}, // an MPO's first bytes are its first JPEG stream's
        {"stereo-png.mpo", "'stereo-png.mpo' holds PNG data"},
        {"text.jpg", ""},
        {"empty.bmp", ""},
        {"missing.jpg", ""},
        {"pipe.jpg", ""}, // never read: nothing may write to it
    };
    // Every case that matches its extension, or that cannot be classified (text, an empty file, a
    // missing file, the pipe), gives an empty note.
    for (const auto& c : cases)
        EXPECT_EQ(OtherPictureKindNote(dir.File(c.name)), c.note) << c.name;
    // The PNG data under a JPEG name is still read with the JPEG reader, and refused.
    std::string name = "Frame-0001.jpg";
    EXPECT_FALSE(LoadPicture(name, dir.File("")));
}

// The folder is put in front of the name exactly as given. An absolute name keeps its own path and
// ignores the folder. "sub/a.png" with "/no/" becomes "/no/sub/a.png". An empty folder leaves
// "a.png" as it is, and that case is expected not to load.
TEST(LoadPicture, CompletesTheNameAndPicksTheReaderByExtension) {
    TempDir dir;
    const DibHandle picture = MakePatternDib(24, 5, 3);
    ASSERT_EQ(WritePngFile(dir.File("a.png"), picture), 1);
    ASSERT_EQ(WriteBmpFile(dir.File("b.BMP"), picture), 1);
    ASSERT_EQ(WriteJpegFile(dir.File("c.jpe"), picture, 90), 1);
    // PNG bytes under a JPEG name: the kind is never corrected from the contents.
    ASSERT_EQ(WritePngFile(dir.File("png.jpg"), picture), 1);
    ASSERT_EQ(WritePngFile(dir.File("movie.avi"), picture), 1);
    const std::string folder = dir.File("");
    struct Case {
        std::string name, folder, completed;
        bool loads;
    } cases[] = {
        {"a.png", folder, folder + "a.png", true},
        {"b.BMP", folder, folder + "b.BMP", true},
        {"c.jpe", folder, folder + "c.jpe", true},
        {dir.File("a.png"), "/elsewhere/", dir.File("a.png"), true},
        {"png.jpg", folder, folder + "png.jpg", false},
        {"movie.avi", folder, folder + "movie.avi", false},
        {"sub/a.png", "/no/", "/no/sub/a.png", false},
        {"a.png", "", "a.png", false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        const Result<DibHandle> read = LoadPicture(name, c.folder);
        EXPECT_EQ(name, c.completed);
        EXPECT_EQ(read.ok(), c.loads);
        if (!read) {
            // rfind with position 0 is a prefix test: each failure message must begin with the
            // completed path.
            EXPECT_EQ(read.error().message.rfind(c.completed, 0), 0u) << read.error().message;
        }
    }
}

// A limit on the pixel bytes is kept by every reader, and its refusal can be told from other
// failures: a caller with a memory budget reads such a picture later rather than skipping it.
TEST(LoadPicture, APictureOverTheLimitIsRefusedAsTooLarge) {
    TempDir dir;
    // 5 pixels at 3 bytes is 15 bytes a row, padded to 16 for 4-byte row alignment. Three rows
    // give 48 bytes.
    const DibHandle picture = MakePatternDib(24, 5, 3); // rows of 16 bytes: 48 pixel bytes
    ASSERT_EQ(WritePngFile(dir.File("a.png"), picture), 1);
    ASSERT_EQ(WriteBmpFile(dir.File("a.bmp"), picture), 1);
    ASSERT_EQ(WriteJpegFile(dir.File("a.jpg"), picture, 90), 1);
    for (const char* name : {"a.png", "a.bmp", "a.jpg"}) {
        SCOPED_TRACE(name);
        std::string path = name;
        // A limit of exactly 48 must load, and 47, one byte under, must be refused. Every reader
        // therefore compares the padded row size, not 15 bytes a row.
        const Result<DibHandle> fits = LoadPicture(path, dir.File(""), 48);
        ASSERT_TRUE(fits);
        EXPECT_EQ(DibHeader(*fits)->width, 5);
        // The name is reset because the previous call replaced it with the completed path, so the
        // second call starts from the same input as the first.
        path = name;
        const Result<DibHandle> over = LoadPicture(path, dir.File(""), 47);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().kind, ErrorKind::TooLarge) << over.error().message;
        // The message starts with the completed path and ": ", the same prefix rule as in the
        // name-completion test.
        EXPECT_EQ(over.error().message.rfind(path + ": ", 0), 0u) << over.error().message;
    }
    // A missing file fails otherwise.
    std::string missing = "missing.png";
    const Result<DibHandle> none = LoadPicture(missing, dir.File(""), 48);
    ASSERT_FALSE(none);
    // The kind tells a missing file (Failed) apart from one that is only too big for the budget.
    EXPECT_EQ(none.error().kind, ErrorKind::Failed);
}

// Every writer, run against a file-size limit: the write fails part-way, as on a full disk.
TEST(PictureWriters, FailedWriteIsReportedAndRemovesTheFile) {
    TempDir dir;
    // 300 x 200 at 32 bits is 240,000 pixel bytes, so each write is expected to cross the
    // 3000-byte file-size limit set below.
    const DibHandle dib = MakePatternDib(32, 300, 200);
    struct Case {
        const char* name;
        int (*write)(const std::string&, const DibHandle&);
    } cases[] = {
        {"bmp", WriteBmpFile},
        {"jpg", [](const std::string& path, const DibHandle& d) { return WriteJpegFile(path, d, 100); }},
        {"png", WritePngFile},
    };
    // Crossing RLIMIT_FSIZE raises SIGXFSZ, which would end the test process. Ignoring it makes
    // the write call return an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string("big.") + c.name);
        rlimit small = saved;
        // Only the soft limit is lowered. An unprivileged process may raise it back up to the
        // unchanged hard limit.
        small.rlim_cur = 3000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // Anything the writer prints to stderr about the failed write is captured and thrown away
        // so it does not clutter the test output.
        testing::internal::CaptureStderr();
        const int result = c.write(path, dib);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(pictest::FileExists(path));
        // With the limit restored, the same path must write. This shows the failed attempt left
        // nothing behind that blocks the name.
        EXPECT_EQ(c.write(path, dib), 1);
        EXPECT_TRUE(pictest::FileExists(path));
    }
}

} // namespace
