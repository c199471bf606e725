// Grabs from a real X server (the test suite runs these under Xvfb); skipped without DISPLAY.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include "capture/FrameRecorder.h"
#include "capture/XcbScreen.h"
#include "imagefile/BmpFile.h"

namespace {

// The pattern window's place and size on the screen; every grab below reads back this same
// rectangle, 5 x 3 pixels at 50, 60.
constexpr int kX = 50, kY = 60, kW = 5, kH = 3;

// A 5 x 3 pattern in which no row, column or mirror image repeats another.
std::uint32_t PatternPixel(int x, int y) {
    // Example: x 0, y 0 gives 0x102030, x 1, y 0 gives 0x204060, and the largest, x 4, y 2, gives
    // 0x50A0F0 + 0x282C30 + 8 = 0x78CD28, so every value fits in 24 bits and compares directly
    // with At's masked result.
    return static_cast<std::uint32_t>(0x102030 * (x + 1) + 0x0A0B0C * y * y + x * y);
}

// An override-redirect window at kX, kY showing the pattern; it stays until the object goes.
class PatternWindow {
  public:
    bool Open() {
        // A null name connects to the display that DISPLAY names.
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_) != 0)
            return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        // The pixels below are sent as 32-bit words at depth 24, which only a 24-bit root takes as
        // intended, so other depths give up here.
        if (screen->root_depth != 24)
            return false;
        window_ = xcb_generate_id(c_);
        // Values go in the order of their mask bits: override-redirect first, so no window manager
        // moves or frames the window, then the event mask asking for Expose.
        const std::uint32_t values[] = {1, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, kX, kY, kW, kH, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        // Draw once the window is on the screen.
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            // Masking off the top bit also counts an Expose that was sent through SendEvent.
            const bool exposed = (event->response_type & 0x7f) == XCB_EXPOSE;
            std::free(event);
            if (exposed)
                break;
        }
        // Row by row, top row first, as a Z-pixmap image is laid out.
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                pixels.push_back(PatternPixel(x, y) |
                                 0xA5000000u); // the padding byte filled, as anti-aliasing leaves it
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, window_, 0, nullptr);
        xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc, kW, kH, 0, 0, 0, 24,
                      static_cast<std::uint32_t>(pixels.size() * 4),
                      reinterpret_cast<const std::uint8_t*>(pixels.data()));
        // A round trip: its reply comes only after the server has handled the put_image above, so
        // a grab made afterwards sees the drawn pixels.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); // waits for the drawing
        return true;
    }
    ~PatternWindow() {
        if (c_ != nullptr)
            xcb_disconnect(c_);
    }

  private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_ = 0;
};

// The parameter selects shared-memory grabs (true) or plain GetImage (false); the first test
// checks that the screen really uses the one asked for.
class XcbScreenTest : public testing::TestWithParam<bool> {
  protected:
    // One window for the whole run: an X server resets when its last client goes, and a test
    // connecting during that reset would fail.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        window = new PatternWindow;
        windowShown = window->Open();
    }
    static void TearDownTestSuite() {
        delete window;
        window = nullptr;
    }
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE(windowShown) << "cannot draw the pattern window";
        // Each test gets a screen of its own, so a failed Open skips nothing and fails just that
        // test.
        Result<std::unique_ptr<XcbScreen>> opened = XcbScreen::Open(nullptr, GetParam());
        ASSERT_TRUE(opened) << opened.error().message;
        screen = std::move(*opened);
    }
    static inline PatternWindow* window = nullptr;
    static inline bool windowShown = false;
    std::unique_ptr<XcbScreen> screen;
};

// Reads pixel x, y through the bitmap's stride and keeps the low 24 bits, so the 0xA5 padding byte
// never takes part in a comparison.
std::uint32_t At(const ScreenBitmap& b, int x, int y) {
    std::uint32_t p;
    std::memcpy(&p, b.pixels + y * b.stride + 4 * x, 4);
    return p & 0xFFFFFF;
}

TEST_P(XcbScreenTest, GrabShowsExactlyThePaintedPixels) {
    // The rectangle is left, top, right, bottom with right and bottom excluded, so kX + kW gives a
    // width of kW.
    Result<const ScreenBitmap*> grabbed = screen->Grab({kX, kY, kX + kW, kY + kH});
    ASSERT_TRUE(grabbed) << grabbed.error().message;
    const ScreenBitmap* grab = *grabbed;
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(screen->UsesSharedMemory(), GetParam());
    EXPECT_EQ(grab->width, kW);
    EXPECT_EQ(grab->height, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(At(*grab, x, y), PatternPixel(x, y)) << x << "," << y;
}

TEST_P(XcbScreenTest, AreaOutsideTheScreenIsBlack) {
    // Two columns left of the screen and one row above it: those pixels are black.
    Result<const ScreenBitmap*> grabbed = screen->Grab({-2, -1, 3, 2});
    // Left -2 to right 3 is 5 columns and top -1 to bottom 2 is 3 rows; row 0 lies above the
    // screen and column 0 lies left of it.
    ASSERT_TRUE(grabbed) << grabbed.error().message;
    const ScreenBitmap* grab = *grabbed;
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(grab->width, 5);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(At(*grab, x, 0), 0u);
    EXPECT_EQ(At(*grab, 0, 1), 0u);
    // A rectangle wholly beyond the right edge still yields a bitmap rather than an error.
    grabbed = screen->Grab({screen->Width(), 0, screen->Width() + 4, 4});
    ASSERT_TRUE(grabbed) << grabbed.error().message;
    EXPECT_NE(*grabbed, nullptr);
}

TEST_P(XcbScreenTest, RectanglesThatCannotBeGrabbedFailWithAReason) {
    struct Case {
        const char* name;
        CaptureRect rect;
        ErrorKind kind;
        const char* words;
    };
    // Right equal to left gives zero width and right below left a negative one; both count as
    // empty, while a width of 40000 is refused as TooLarge.
    const Case cases[] = {{"empty", {10, 10, 10, 20}, ErrorKind::InvalidArgument, "empty"},
                          {"upside down", {10, 20, 20, 10}, ErrorKind::InvalidArgument, "empty"},
                          {"beyond X's 16-bit sizes", {0, 0, 40000, 4}, ErrorKind::TooLarge, "too large"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<const ScreenBitmap*> grabbed = screen->Grab(c.rect);
        ASSERT_FALSE(grabbed);
        EXPECT_EQ(grabbed.error().kind, c.kind);
        EXPECT_NE(grabbed.error().message.find(c.words), std::string::npos) << grabbed.error().message;
    }
}

TEST_P(XcbScreenTest, RecordingWritesNumberedFilesWithTheScreenPixels) {
    const std::filesystem::path folder =
        std::filesystem::path(TESSAPLUME_BINARY_DIR) / ("xcb-recording-" + std::to_string(GetParam()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    CaptureSettings settings;
    settings.OutputFolder = folder.string();
    settings.BaseFileName = "Frame-%04d.bmp";
    settings.SaveFileType = 0;
    // With this set, the three identical grabs leave only Frame-0000, which is what the check
    // after the block relies on.
    settings.CaptureIfDifferent = 1;
    {
        // The block ends the recorder before the folder is examined, so anything it writes when it
        // is destroyed is on disk.
        FrameRecorder recorder(settings, PictureFileWriters(), nullptr);
        recorder.ToggleRecording();
        for (int i = 0; i < 3; ++i)
            recorder.OnNewFrame(screen->Grab({kX, kY, kX + kW, kY + kH}).value());
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "Frame-0001.bmp")); // the screen did not change
    DibHandle frame = ReadBmpFile((folder / "Frame-0000.bmp").string());
    ASSERT_TRUE(frame);
    ASSERT_EQ(DibHeader(frame)->bitCount, 32);
    const std::uint8_t* rows = DibPixels(frame.Data());
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            std::uint32_t p;
            // BMP rows are stored bottom row first, so picture row y sits at kH - 1 - y; 32-bit
            // rows need no padding, so each row takes kW * 4 bytes. The whole word is compared, so
            // the fourth byte must be 0 even though the window was drawn with 0xA5 there.
            std::memcpy(&p, rows + (kH - 1 - y) * kW * 4 + 4 * x, 4);
            EXPECT_EQ(p, PatternPixel(x, y)) << x << "," << y << ": the fourth byte is 0";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, XcbScreenTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Shm" : "GetImage";
                         });

} // namespace
