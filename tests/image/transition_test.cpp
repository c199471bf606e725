#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "image/Dib.h"
#include "image/Transition.h"

namespace {

constexpr int kW = 40;
constexpr int kH = 30;

// A 32-bit picture whose pixel at (x, y), y counted from the top, is colour(x, y) (0xRRGGBB).
DibHandle Picture(int w, int h, const std::function<std::uint32_t(int, int)>& colour) {
    DibHandle dib = DibCreate(w, h, 32);
    auto* rows = reinterpret_cast<std::uint32_t*>(DibPixels(dib.Data()));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rows[static_cast<std::size_t>(h - 1 - y) * w + x] = colour(x, y);
    return dib;
}

// Colour of a 32-bit picture's pixel (x, y), y from the top; the fourth byte is left out.
std::uint32_t At(const DibHandle& dib, int x, int y) {
    const BitmapInfoHeader* h = DibHeader(dib);
    const auto* rows = reinterpret_cast<const std::uint32_t*>(DibPixels(dib.Data()));
    return rows[static_cast<std::size_t>(h->height - 1 - y) * h->width + x] & 0xFFFFFF;
}

// Two pictures that differ everywhere, vary in both directions and contain no black, so that a
// flipped, shifted or unwritten pixel shows.
std::uint32_t ColourA(int x, int y) {
    return (10 + x * 6) << 16 | (20 + y * 7) << 8 | 90;
}
std::uint32_t ColourB(int x, int y) {
    return (250 - x * 3) | (240 - y * 5) << 8 | 30u << 16;
}

DibHandle PictureA() {
    return Picture(kW, kH, ColourA);
}
DibHandle PictureB() {
    return Picture(kW, kH, ColourB);
}

// Renders one frame of `id` from a to b on a frame of a's size, with a fresh renderer; with
// `halves`, the effect runs inside each half of the frame.
DibHandle Render(const TransitionId& id, float p, const DibHandle& a, const DibHandle& b,
                 std::uint32_t background = 0xFF000000, bool halves = false) {
    TransitionRenderer renderer;
    EXPECT_TRUE(renderer.LoadInput(true, a));
    EXPECT_TRUE(renderer.LoadInput(false, b));
    renderer.SetBackground(background);
    renderer.SetOutputRect(0, 0, DibHeader(a)->width, DibHeader(a)->height);
    renderer.SetStereoHalves(halves);
    return renderer.RenderFrame(id, p);
}

// True when every pixel of the frame equals the picture's.
bool SameColours(const DibHandle& frame, const std::function<std::uint32_t(int, int)>& colour) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (At(frame, x, y) != colour(x, y))
                return false;
    return true;
}

TEST(TransitionProgress, AccumulatesInSinglePrecision) {
    struct Case {
        int frames;
        std::vector<float> values;
    } cases[] = {
        {4, {0.0f, 0.25f, 0.5f, 0.75f}},
        {1, {0.0f}},
        {3, {0.0f, 0.33333334f, 0.6666667f}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(TransitionProgressValues(c.frames), c.values);
    }
    // Ten steps of 0.1f do not add up to the decimal values; the build uses the sums.
    EXPECT_NE(TransitionProgressValues(10)[9], 0.9f);
}

TEST(TransitionTable, IdentifiersAndNamesAreDistinct) {
    std::set<std::string> ids, names;
    for (const TransitionEffect& e : TransitionFactory::Builtin().Effects()) {
        SCOPED_TRACE(e.displayName);
        EXPECT_NE(e.render, nullptr);
        EXPECT_TRUE(ids.insert(FormatTransitionId(e.id)).second);
        EXPECT_TRUE(names.insert(e.displayName).second);
    }
    EXPECT_EQ(FormatTransitionId(kDefaultTransition), "{16B280C5-EE70-11D1-9066-00C04FD9189D}");
    EXPECT_EQ(TransitionFactory::Builtin().Find(kDefaultTransition)->displayName, std::string("Fade"));
}

TEST(TransitionList, EnumerateFindAndForget) {
    {
        TransitionRenderer renderer;
        EXPECT_EQ(FindTransition("Iris Box"), kDefaultTransition) << "nothing is listed before enumeration";
        int builtin = static_cast<int>(TransitionFactory::Builtin().Effects().size());
        EXPECT_EQ(EnumerateTransitions(renderer.TransformFactory()), builtin);
        EXPECT_EQ(EnumerateTransitions(renderer.TransformFactory()), 0) << "an effect is listed once";

        struct Case {
            const char* name;
            const char* expected; // display name of the effect found
        } cases[] = {
            {"Iris Box", "Iris Box"}, {"Wipe Top to Bottom", "Wipe Top to Bottom"},
            {"Fade", "Fade"},         {"iris box", "Fade"},
            {"Iris Box ", "Fade"},    {"", "Fade"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const TransitionEffect* found = TransitionFactory::Builtin().Find(FindTransition(c.name));
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->displayName, c.expected);
        }
        EXPECT_EQ(TransitionList().front().userTypeName, "Fade");
    }
    EXPECT_TRUE(TransitionList().empty()) << "destroying the renderer empties the list";
    EXPECT_EQ(EnumerateTransitions(nullptr), 0);
}

void Dummy(const TransitionPlanes&, float) {}

TEST(TransitionList, SkipsVersionNumberedDuplicateAndBrokenEffects) {
    constexpr TransitionId one{1, 0, 0, {}}, two{2, 0, 0, {}};
    const TransitionEffect effects[] = {
        {one, "Ripple.2", "Ripple v2", Dummy}, // version-numbered alias
        {one, "Ripple", "Ripple", Dummy},      // listed
        {one, "RippleAgain", "Ripple", Dummy}, // same identifier again
        {two, "Broken", "Broken", nullptr},    // cannot be created
        {two, "Y.", "Short", Dummy},           // a final full stop alone is no version number
    };
    TransitionFactory factory(effects);
    TransitionRenderer renderer(&factory);
    EXPECT_EQ(EnumerateTransitions(&factory), 2);
    std::vector<TransitionInfo> list = TransitionList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].progIdSuffix, "Ripple");
    EXPECT_EQ(list[0].classId, one);
    EXPECT_EQ(list[1].userTypeName, "Short");
    EXPECT_EQ(FindTransition("Ripple v2"), kDefaultTransition);
}

// ---- Every effect ------------------------------------------------------------------------

class EveryEffect : public testing::TestWithParam<TransitionEffect> {};

TEST_P(EveryEffect, RunsFromAToB) {
    const TransitionEffect& e = GetParam();
    DibHandle a = PictureA(), b = PictureB();

    DibHandle start = Render(e.id, 0.0f, a, b);
    ASSERT_TRUE(start);
    EXPECT_EQ(DibHeader(start)->width, kW);
    EXPECT_EQ(DibHeader(start)->height, kH);
    EXPECT_EQ(DibHeader(start)->bitCount, 32);
    EXPECT_TRUE(SameColours(start, ColourA)) << "progress 0 shows the first picture";
    EXPECT_TRUE(SameColours(Render(e.id, 1.0f, a, b), ColourB)) << "progress 1 shows the second";

    for (float p : {0.33333334f, 0.5f, 0.6666667f}) {
        SCOPED_TRACE(p);
        DibHandle middle = Render(e.id, p, a, b);
        EXPECT_FALSE(SameColours(middle, ColourA));
        EXPECT_FALSE(SameColours(middle, ColourB));
        // Neither picture holds black, so a black pixel was never drawn.
        int unwritten = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                unwritten += At(middle, x, y) == 0;
        EXPECT_EQ(unwritten, 0);
        EXPECT_EQ(DibDiffers(middle, Render(e.id, p, a, b)), 0) << "the same frame every time";
    }
}

INSTANTIATE_TEST_SUITE_P(Builtin, EveryEffect,
                         testing::ValuesIn(TransitionFactory::Builtin().Effects().begin(),
                                           TransitionFactory::Builtin().Effects().end()),
                         [](const testing::TestParamInfo<TransitionEffect>& info) {
                             std::string name = info.param.progIdSuffix;
                             return name;
                         });

// ---- Shapes and directions ---------------------------------------------------------------

TransitionId IdOf(const char* displayName) {
    for (const TransitionEffect& e : TransitionFactory::Builtin().Effects())
        if (std::strcmp(e.displayName, displayName) == 0)
            return e.id;
    ADD_FAILURE() << "no effect " << displayName;
    return {};
}

TEST(TransitionShapes, ShowTheSecondPictureWhereExpected) {
    // Probe points: the middle of the left, right, top and bottom edges, and the centre.
    struct Probe {
        int x, y;
    } probes[] = {{0, kH / 2}, {kW - 1, kH / 2}, {kW / 2, 0}, {kW / 2, kH - 1}, {kW / 2, kH / 2}};
    struct Case {
        const char* effect;
        float p;
        const char* shows; // per probe: 'A' or 'B'
    } cases[] = {
        {"Wipe Left to Right", 0.25f, "BAAAA"},
        {"Wipe Right to Left", 0.25f, "ABAAA"},
        {"Wipe Top to Bottom", 0.25f, "AABAA"},
        {"Wipe Bottom to Top", 0.25f, "AAABA"},
        {"Barn Doors", 0.25f, "AABBB"},
        {"Iris Box", 0.25f, "AAAAB"},
        {"Iris Circle", 0.25f, "AAAAB"},
        {"Iris Diamond", 0.25f, "AAAAB"},
        {"Iris Box", 0.9f, "AAAAB"},
        {"Wipe Left to Right", 0.97f, "BABBB"},
        {"Clock", 0.2f, "AABAA"}, // clockwise from twelve o'clock: the top first, then the right
        {"Clock", 0.7f, "ABBBB"},
    };
    DibHandle a = PictureA(), b = PictureB();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.effect << " at " << c.p);
        DibHandle frame = Render(IdOf(c.effect), c.p, a, b);
        ASSERT_TRUE(frame);
        for (int i = 0; i < 5; ++i) {
            const Probe& at = probes[i];
            std::uint32_t want = c.shows[i] == 'B' ? ColourB(at.x, at.y) : ColourA(at.x, at.y);
            EXPECT_EQ(At(frame, at.x, at.y), want) << "probe " << i;
        }
    }
}

TEST(TransitionShapes, MovingPicturesComeInFromTheRight) {
    DibHandle a = PictureA(), b = PictureB();
    struct Case {
        const char* effect;
        int leftSource; // column of A shown in the frame's first column
    } cases[] = {{"Slide", 0}, {"Push", kW / 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect);
        DibHandle frame = Render(IdOf(c.effect), 0.25f, a, b);
        int edge = kW - kW / 4;
        EXPECT_EQ(At(frame, 0, 3), ColourA(c.leftSource, 3));
        EXPECT_EQ(At(frame, edge, 3), ColourB(0, 3)) << "B's left edge enters first";
        EXPECT_EQ(At(frame, kW - 1, 3), ColourB(kW / 4 - 1, 3));
        EXPECT_EQ(At(frame, edge - 1, 3), ColourA(edge - 1 + c.leftSource, 3));
    }
}

TEST(TransitionShapes, CheckerboardRowsRunHalfAPeriodApart) {
    // Squares of 3 pixels (30 / 8); at p = 0.5 the first square of each pair has turned in the
    // top row of squares, the second one in the next row.
    DibHandle frame = Render(IdOf("Checkerboard"), 0.5f, PictureA(), PictureB());
    struct Case {
        int x, y;
        bool b;
    } cases[] = {{0, 0, true}, {2, 2, true}, {3, 0, false}, {0, 3, false}, {3, 3, true}, {6, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(At(frame, c.x, c.y), c.b ? ColourB(c.x, c.y) : ColourA(c.x, c.y));
    }
}

TEST(TransitionFade, HalfWayIsTheMean) {
    DibHandle a = PictureA(), b = PictureB();
    // An unknown name falls back to the cross-fade.
    DibHandle frame = Render(FindTransition("no such effect"), 0.5f, a, b);
    ASSERT_TRUE(frame);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int shift : {0, 8, 16}) {
                int ca = ColourA(x, y) >> shift & 0xFF, cb = ColourB(x, y) >> shift & 0xFF;
                int got = At(frame, x, y) >> shift & 0xFF;
                ASSERT_LE(std::abs(2 * got - (ca + cb)), 1) << x << "," << y << " shift " << shift;
            }
}

// ---- Inputs and sizes --------------------------------------------------------------------

TEST(TransitionRendering, FrameHasTheOutputSizeWithTheSecondPictureAtTheTopLeft) {
    const std::uint32_t background = 0xFF123456;
    struct Case {
        int bw, bh;
    } cases[] = {{20, 10}, {60, 50}, {kW, 5}};
    DibHandle a = PictureA();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh);
        DibHandle b = Picture(c.bw, c.bh, ColourB);
        DibHandle frame = Render(kDefaultTransition, 1.0f, a, b, background);
        ASSERT_TRUE(frame);
        EXPECT_EQ(DibHeader(frame)->width, kW);
        EXPECT_EQ(DibHeader(frame)->height, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                bool covered = x < c.bw && y < c.bh;
                ASSERT_EQ(At(frame, x, y), covered ? ColourB(x, y) : 0x123456u) << x << "," << y;
            }
    }
}

TEST(TransitionRendering, ReadsPicturesOfOtherBitCounts) {
    // A 24-bit and an 8-bit grey picture, 3 x 2, top row "bright", bottom row "dark".
    DibHandle rgb = DibCreate(3, 2, 24);
    DibHandle grey = DibCreate(3, 2, 8);
    DibFillGrayTable(grey.Data(), 256);
    for (int x = 0; x < 3; ++x) {
        std::uint8_t* bottom = DibPixels(rgb.Data()) + 3 * x;
        std::uint8_t* top = bottom + DibRowStride(24, 3);
        bottom[0] = 10, bottom[1] = 20, bottom[2] = static_cast<std::uint8_t>(30 + x);
        top[0] = 200, top[1] = 210, top[2] = static_cast<std::uint8_t>(220 + x);
        DibPixels(grey.Data())[x] = static_cast<std::uint8_t>(5 + x);
        DibPixels(grey.Data())[DibRowStride(8, 3) + x] = static_cast<std::uint8_t>(250 - x);
    }
    DibHandle frame = Render(kDefaultTransition, 0.0f, rgb, grey);
    ASSERT_TRUE(frame);
    EXPECT_EQ(At(frame, 2, 0), 0xDED2C8u);
    EXPECT_EQ(At(frame, 0, 1), 0x1E140Au);
    frame = Render(kDefaultTransition, 1.0f, rgb, grey);
    EXPECT_EQ(At(frame, 1, 0), 0xF9F9F9u);
    EXPECT_EQ(At(frame, 2, 1), 0x070707u);
}

TEST(TransitionRendering, FailuresGiveNoFrame) {
    DibHandle a = PictureA(), b = PictureB();
    DibHandle broken = PictureA();
    DibHeader(broken)->bitCount = 7;
    const TransitionId unknown{0xDEADBEEF, 1, 2, {3}};
    struct Case {
        const char* what;
        const TransitionFactory* factory;
        const DibHandle* first;
        const DibHandle* second;
        TransitionId id;
        int width, height;
    } cases[] = {
        {"no factory", nullptr, &a, &b, kDefaultTransition, kW, kH},
        {"no second picture", &TransitionFactory::Builtin(), &a, nullptr, kDefaultTransition, kW, kH},
        {"unreadable first picture", &TransitionFactory::Builtin(), &broken, &b, kDefaultTransition, kW, kH},
        {"unknown effect", &TransitionFactory::Builtin(), &a, &b, unknown, kW, kH},
        {"empty output", &TransitionFactory::Builtin(), &a, &b, kDefaultTransition, 0, kH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransitionRenderer renderer(c.factory);
        renderer.LoadInput(true, *c.first);
        if (c.second)
            renderer.LoadInput(false, *c.second);
        renderer.SetOutputRect(0, 0, c.width, c.height);
        EXPECT_FALSE(renderer.RenderFrame(c.id, 0.5f));
    }
    TransitionRenderer renderer;
    EXPECT_FALSE(renderer.LoadInput(true, DibHandle{}));
    EXPECT_FALSE(renderer.LoadInput(true, broken));
}

TEST(TransitionRendering, KeepsTheEffectOfTheFirstFrame) {
    DibHandle a = PictureA(), b = PictureB();
    TransitionRenderer renderer;
    renderer.LoadInput(true, a);
    renderer.LoadInput(false, b);
    renderer.SetOutputRect(0, 0, kW, kH);
    DibHandle first = renderer.RenderFrame(IdOf("Wipe Left to Right"), 0.25f);
    DibHandle second = renderer.RenderFrame(kDefaultTransition, 0.25f);
    EXPECT_EQ(DibDiffers(first, second), 0);
}

// ---- Stereo halves ------------------------------------------------------------------------

// Renders one frame with the effect run inside each half of the frame.
DibHandle RenderHalves(const TransitionId& id, float p, const DibHandle& a, const DibHandle& b,
                       std::uint32_t background = 0xFF000000) {
    return Render(id, p, a, b, background, true);
}

using Colour = std::function<std::uint32_t(int, int)>;
constexpr int kView = kW / 2;

// A side-by-side pair of two kView x kH views, and with `spare` one more column of its colour.
DibHandle Pair(const Colour& left, const Colour& right, std::uint32_t spare = 0) {
    const int width = 2 * kView + (spare != 0 ? 1 : 0);
    return Picture(width, kH, [&](int x, int y) {
        return x < kView ? left(x, y) : x < 2 * kView ? right(x - kView, y) : spare;
    });
}

// The frame's columns from..from + kView as a view of their own.
bool HalfIs(const DibHandle& frame, int from, const DibHandle& view) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kView; ++x)
            if (At(frame, from + x, y) != At(view, x, y))
                return false;
    return true;
}

class EveryEffectInHalves : public testing::TestWithParam<TransitionEffect> {};

// Each half of the frame is the effect on that half's views alone, at the same progress: two equal
// views give two equal halves, and two different ones each their own transition.
TEST_P(EveryEffectInHalves, EachHalfIsTheEffectOnItsOwnView) {
    const TransitionId id = GetParam().id;
    // The right views differ from the left ones: mirrored, and turned upside down.
    const Colour rightA = [](int x, int y) { return ColourA(kView - 1 - x, y); };
    const Colour rightB = [](int x, int y) { return ColourB(x, kH - 1 - y); };
    const DibHandle leftViewA = Picture(kView, kH, ColourA), leftViewB = Picture(kView, kH, ColourB);
    const DibHandle rightViewA = Picture(kView, kH, rightA), rightViewB = Picture(kView, kH, rightB);
    for (const bool odd : {false, true}) {
        const std::uint32_t spareA = odd ? 0x0A0B0C : 0, spareB = odd ? 0x0D0E0F : 0;
        const DibHandle sameA = Pair(ColourA, ColourA, spareA), sameB = Pair(ColourB, ColourB, spareB);
        const DibHandle pairA = Pair(ColourA, rightA, spareA), pairB = Pair(ColourB, rightB, spareB);
        for (const float p : {0.0f, 0.25f, 0.5f, 0.6666667f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "progress " << p << (odd ? ", odd width" : ""));
            const DibHandle alone = Render(id, p, leftViewA, leftViewB);
            const DibHandle same = RenderHalves(id, p, sameA, sameB);
            ASSERT_TRUE(same);
            EXPECT_TRUE(HalfIs(same, 0, alone));
            EXPECT_TRUE(HalfIs(same, kView, alone)) << "the right eye sees what the left eye sees";
            const DibHandle both = RenderHalves(id, p, pairA, pairB);
            EXPECT_TRUE(HalfIs(both, 0, alone));
            EXPECT_TRUE(HalfIs(both, kView, Render(id, p, rightViewA, rightViewB)));
            if (odd) { // the column of neither eye turns half way
                EXPECT_EQ(At(both, 2 * kView, kH / 2), p < 0.5f ? spareA : spareB);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builtin, EveryEffectInHalves,
                         testing::ValuesIn(TransitionFactory::Builtin().Effects().begin(),
                                           TransitionFactory::Builtin().Effects().end()),
                         [](const testing::TestParamInfo<TransitionEffect>& info) {
                             return std::string(info.param.progIdSuffix);
                         });

// Where the second picture shows along a row of the 40-pixel frame, with and without halves: a
// wipe, doors and a push scaled to each 20-pixel half, never reaching across its middle.
TEST(StereoHalves, ShapesAreScaledToEachHalf) {
    struct Case {
        const char* effect;
        float p;
        bool halves;
        const char* row; // per column: the input, 'A' or 'B', whose pixel that column shows
    } cases[] = {
        {"Wipe Left to Right", 0.5f, true, "BBBBBBBBBBAAAAAAAAAABBBBBBBBBBAAAAAAAAAA"},
        {"Wipe Left to Right", 0.5f, false, "BBBBBBBBBBBBBBBBBBBBAAAAAAAAAAAAAAAAAAAA"},
        {"Barn Doors", 0.5f, true, "AAAAABBBBBBBBBBAAAAAAAAAABBBBBBBBBBAAAAA"},
        {"Wipe Right to Left", 0.25f, true, "AAAAAAAAAAAAAAABBBBBAAAAAAAAAAAAAAABBBBB"},
    };
    const DibHandle a = PictureA(), b = PictureB();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.effect << " at " << c.p << (c.halves ? " in halves" : ""));
        const DibHandle frame =
            c.halves ? RenderHalves(IdOf(c.effect), c.p, a, b) : Render(IdOf(c.effect), c.p, a, b);
        ASSERT_TRUE(frame);
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(At(frame, x, 7), c.row[x] == 'B' ? ColourB(x, 7) : ColourA(x, 7)) << "column " << x;
    }
    // B pushes in from the right of each half, and A moves out to the left within its half: 5
    // columns of B's left view end the left half, 5 of its right view the right half.
    const DibHandle push = RenderHalves(IdOf("Push"), 0.25f, a, b);
    for (int y : {0, kH - 1}) {
        EXPECT_EQ(At(push, 0, y), ColourA(5, y));
        EXPECT_EQ(At(push, 14, y), ColourA(19, y));
        EXPECT_EQ(At(push, 15, y), ColourB(0, y));
        EXPECT_EQ(At(push, 19, y), ColourB(4, y));
        EXPECT_EQ(At(push, 20, y), ColourA(25, y));
        EXPECT_EQ(At(push, 35, y), ColourB(20, y));
    }
}

// A second picture of another size puts each of its halves at the top-left of the frame's halves.
TEST(StereoHalves, SmallerSecondPictureSitsInEachHalf) {
    const std::uint32_t background = 0xFF123456;
    const DibHandle b = Picture(20, 10, ColourB);
    const DibHandle frame = RenderHalves(kDefaultTransition, 1.0f, PictureA(), b, background);
    ASSERT_TRUE(frame);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int inHalf = x % kView;
            const bool covered = inHalf < 10 && y < 10;
            ASSERT_EQ(At(frame, x, y), covered ? ColourB(x < kView ? inHalf : 10 + inHalf, y) : 0x123456u)
                << x << "," << y;
        }
}

} // namespace
