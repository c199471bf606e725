// The transition effects of this program. Every effect draws each output pixel from A, from B,
// or from a mix of the two, so that progress 0 gives exactly A and progress 1 exactly B.
//
// Geometry works on pixel centres: pixel x covers x .. x + 1 and its centre is x + 0.5, so a
// shape whose edge lies on the picture border at progress 1 still covers every pixel.
// Effects that choose per pixel between A and B turn their shape into runs of whole rows or
// columns wherever they can, and copy those runs with memcpy.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/Transition.h"

namespace {

using Planes = TransitionPlanes;

// A run of columns [x0, x1) taken from A or from B.
struct Run {
    int x0;
    int x1;
    bool fromB;
};
using Runs = std::vector<Run>;

void CopyRun(const Planes& pl, int y, const Run& run) {
    if (run.x1 <= run.x0)
        return;
    const std::uint32_t* src = run.fromB ? pl.B(y) : pl.A(y);
    std::memcpy(pl.Out(y) + run.x0, src + run.x0, static_cast<std::size_t>(run.x1 - run.x0) * 4);
}

void CopyRuns(const Planes& pl, int y, const Runs& runs) {
    for (const Run& run : runs)
        CopyRun(pl, y, run);
}

void CopyRow(const Planes& pl, int y, bool fromB) {
    CopyRun(pl, y, {0, pl.width, fromB});
}

// Joins neighbouring columns that take the same input: fromB(x) for x in 0 .. width - 1.
template <class Pred> Runs RunsOf(int width, Pred fromB) {
    Runs runs;
    for (int x = 0; x < width; ++x) {
        bool b = fromB(x);
        if (!runs.empty() && runs.back().fromB == b)
            runs.back().x1 = x + 1;
        else
            runs.push_back({x, x + 1, b});
    }
    return runs;
}

// The pixels whose centre lies strictly between lo and hi: x + 0.5 > lo and x + 0.5 < hi,
// clipped to 0 .. limit.
struct Span {
    int x0;
    int x1;
};
Span CentresBetween(double lo, double hi, int limit) {
    double first = std::floor(lo - 0.5) + 1.0;
    double end = std::ceil(hi - 0.5);
    int x0 = static_cast<int>(std::clamp(first, 0.0, static_cast<double>(limit)));
    int x1 = static_cast<int>(std::clamp(end, 0.0, static_cast<double>(limit)));
    return {x0, std::max(x0, x1)};
}

// Each row: B on its span, A on both sides.
template <class SpanOfRow> void RenderSpans(const Planes& pl, SpanOfRow spanOf) {
    for (int y = 0; y < pl.height; ++y) {
        Span s = spanOf(y);
        CopyRun(pl, y, {0, s.x0, false});
        CopyRun(pl, y, {s.x0, s.x1, true});
        CopyRun(pl, y, {s.x1, pl.width, false});
    }
}

// The weighted mean of two pixels, wb / 256 of b: two channels at a time, each in its own
// 16-bit lane (255 x 256 + 128 still fits), rounded to nearest.
inline std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t wb) {
    std::uint32_t wa = 256 - wb;
    std::uint32_t redBlue = (((a & 0x00FF00FF) * wa + (b & 0x00FF00FF) * wb + 0x00800080) >> 8) & 0x00FF00FF;
    std::uint32_t xGreen =
        (((a >> 8) & 0x00FF00FF) * wa + ((b >> 8) & 0x00FF00FF) * wb + 0x00800080) & 0xFF00FF00;
    return redBlue | xGreen;
}

std::uint32_t Weight256(double t) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(t, 0.0, 1.0) * 256));
}

// A fixed integer scramble: the random effects look random but draw the same frame every time.
inline std::uint32_t Scramble(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Random effects show B where a pixel's 16-bit draw is below this; 0 at p = 0, 65536 at p = 1.
std::uint32_t DrawLimit(float p) {
    return static_cast<std::uint32_t>(std::lround(double{p} * 65536.0));
}

// ---- Effects -----------------------------------------------------------------------------

// Mix on two neighbouring pixels at once: four 16-bit lanes in one 64-bit word.
inline std::uint64_t Mix2(std::uint64_t a, std::uint64_t b, std::uint64_t wb) {
    constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFull, kHalf = 0x0080008000800080ull;
    std::uint64_t wa = 256 - wb;
    std::uint64_t redBlue = (((a & kLanes) * wa + (b & kLanes) * wb + kHalf) >> 8) & kLanes;
    std::uint64_t xGreen = (((a >> 8) & kLanes) * wa + ((b >> 8) & kLanes) * wb + kHalf) & (kLanes << 8);
    return redBlue | xGreen;
}

void FadeRow(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* out, int width,
             std::uint32_t wb) {
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        std::uint64_t a2, b2;
        std::memcpy(&a2, a + x, 8);
        std::memcpy(&b2, b + x, 8);
        std::uint64_t mixed = Mix2(a2, b2, wb);
        std::memcpy(out + x, &mixed, 8);
    }
    if (x < width)
        out[x] = Mix(a[x], b[x], wb);
}

void Fade(const Planes& pl, float p) {
    std::uint32_t wb = Weight256(p);
    for (int y = 0; y < pl.height; ++y)
        FadeRow(pl.A(y), pl.B(y), pl.Out(y), pl.width, wb);
}

void WipeLeftToRight(const Planes& pl, float p) {
    Span s = CentresBetween(-1.0, double{p} * pl.width, pl.width);
    RenderSpans(pl, [&](int) { return s; });
}

void WipeRightToLeft(const Planes& pl, float p) {
    Span s = CentresBetween(pl.width - double{p} * pl.width, pl.width + 1.0, pl.width);
    RenderSpans(pl, [&](int) { return s; });
}

void WipeTopToBottom(const Planes& pl, float p) {
    Span rows = CentresBetween(-1.0, double{p} * pl.height, pl.height);
    for (int y = 0; y < pl.height; ++y)
        CopyRow(pl, y, y >= rows.x0 && y < rows.x1);
}

void WipeBottomToTop(const Planes& pl, float p) {
    Span rows = CentresBetween(pl.height - double{p} * pl.height, pl.height + 1.0, pl.height);
    for (int y = 0; y < pl.height; ++y)
        CopyRow(pl, y, y >= rows.x0 && y < rows.x1);
}

// Two doors hinged at the left and right edges open from the middle.
void BarnDoors(const Planes& pl, float p) {
    double half = pl.width / 2.0;
    Span s = CentresBetween(half - p * half, half + p * half, pl.width);
    RenderSpans(pl, [&](int) { return s; });
}

// Ten horizontal slats; B grows down from the top of each.
void Blinds(const Planes& pl, float p) {
    int slat = std::max(1, (pl.height + 9) / 10);
    for (int y = 0; y < pl.height; ++y)
        CopyRow(pl, y, (y % slat) + 0.5 < double{p} * slat);
}

// Squares of a checkerboard fill from the left; every other row of squares runs half a
// period behind, so the white squares fill first and the black ones after them:
//
//   row 0:  [##  ][##  ][##  ]
//   row 1:  [  ##][  ##][  ##]      (p = 0.25, "#" showing B)
void Checkerboard(const Planes& pl, float p) {
    int square = std::max(1, std::min(pl.width, pl.height) / 8);
    int period = 2 * square;
    Runs rowRuns[2];
    for (int odd = 0; odd < 2; ++odd)
        rowRuns[odd] = RunsOf(pl.width, [&](int x) {
            int u = (x + odd * square) % period;
            return u + 0.5 < double{p} * period;
        });
    for (int y = 0; y < pl.height; ++y)
        CopyRuns(pl, y, rowRuns[(y / square) % 2]);
}

void IrisBox(const Planes& pl, float p) {
    double cx = pl.width / 2.0, cy = pl.height / 2.0;
    Span s = CentresBetween(cx - p * cx, cx + p * cx, pl.width);
    Span rows = CentresBetween(cy - p * cy, cy + p * cy, pl.height);
    RenderSpans(pl, [&](int y) { return y >= rows.x0 && y < rows.x1 ? s : Span{0, 0}; });
}

// A circle through the corners at p = 1.
void IrisCircle(const Planes& pl, float p) {
    double cx = pl.width / 2.0, cy = pl.height / 2.0;
    double r = p * std::hypot(cx, cy);
    RenderSpans(pl, [&](int y) {
        double dy = y + 0.5 - cy;
        double rest = r * r - dy * dy;
        if (rest <= 0)
            return Span{0, 0};
        double half = std::sqrt(rest);
        return CentresBetween(cx - half, cx + half, pl.width);
    });
}

// |dx| / cx + |dy| / cy < 2p: a diamond that reaches the corners at p = 1.
void IrisDiamond(const Planes& pl, float p) {
    double cx = pl.width / 2.0, cy = pl.height / 2.0;
    RenderSpans(pl, [&](int y) {
        double dy = std::fabs(y + 0.5 - cy);
        double half = (2.0 * p - dy / cy) * cx;
        return half > 0 ? CentresBetween(cx - half, cx + half, pl.width) : Span{0, 0};
    });
}

// The angle of (dx, dy) clockwise from twelve o'clock as a value in 0 .. 4 that rises with the
// angle: the quarter (0 top-right, 1 bottom-right, 2 bottom-left, 3 top-left) plus a fraction
// that runs 0 .. 1 across the quarter. dy grows downwards. No trigonometry per pixel.
inline float QuarterAngle(float dx, float dy) {
    float up = -dy;
    if (dx >= 0 && up > 0)
        return dx / (dx + up);
    if (dx > 0 && up <= 0)
        return 1.0f + -up / (dx - up);
    if (dx <= 0 && up < 0)
        return 2.0f + -dx / (-dx - up);
    if (dx < 0 && up >= 0)
        return 3.0f + up / (up - dx);
    return 0.0f; // the centre itself
}

// Calls show(x, y, angle) for every pixel with its QuarterAngle about the picture's centre.
template <class Show> void RenderByAngle(const Planes& pl, Show show) {
    float cx = pl.width / 2.0f, cy = pl.height / 2.0f;
    for (int y = 0; y < pl.height; ++y) {
        const std::uint32_t* a = pl.A(y);
        const std::uint32_t* b = pl.B(y);
        std::uint32_t* out = pl.Out(y);
        float dy = y + 0.5f - cy;
        for (int x = 0; x < pl.width; ++x)
            out[x] = show(QuarterAngle(x + 0.5f - cx, dy)) ? b[x] : a[x];
    }
}

// A hand sweeps clockwise from twelve o'clock.
void Clock(const Planes& pl, float p) {
    float limit = 4.0f * p;
    RenderByAngle(pl, [&](float angle) { return angle < limit; });
}

// Four spokes sweep clockwise together, each across its own quarter.
void Wheel(const Planes& pl, float p) {
    RenderByAngle(pl, [&](float angle) { return angle - std::floor(angle) < p; });
}

void RandomDissolve(const Planes& pl, float p) {
    std::uint32_t limit = DrawLimit(p);
    for (int y = 0; y < pl.height; ++y) {
        const std::uint32_t* a = pl.A(y);
        const std::uint32_t* b = pl.B(y);
        std::uint32_t* out = pl.Out(y);
        std::uint32_t rowKey = Scramble(static_cast<std::uint32_t>(y) + 0x51ED270Bu);
        for (int x = 0; x < pl.width; ++x) {
            std::uint32_t draw = Scramble(static_cast<std::uint32_t>(x) + rowKey) >> 16;
            // A select without a branch: the draws are random, so a branch would mispredict.
            std::uint32_t takeB = 0u - static_cast<std::uint32_t>(draw < limit);
            out[x] = (b[x] & takeB) | (a[x] & ~takeB);
        }
    }
}

// Whole columns of B appear in a fixed random order.
void RandomBars(const Planes& pl, float p) {
    std::uint32_t limit = DrawLimit(p);
    Runs runs = RunsOf(pl.width, [&](int x) {
        return (Scramble(static_cast<std::uint32_t>(x) * 0x9E3779B9u + 0x2545F491u) >> 16) < limit;
    });
    for (int y = 0; y < pl.height; ++y)
        CopyRuns(pl, y, runs);
}

// Columns of B shown by the moving-picture effects: round(p x width) in pixel-centre terms.
int ShownColumns(const Planes& pl, float p) {
    return CentresBetween(-1.0, double{p} * pl.width, pl.width).x1;
}

// B slides in from the right over A, which stays where it is.
void Slide(const Planes& pl, float p) {
    int shown = ShownColumns(pl, p);
    int edge = pl.width - shown;
    for (int y = 0; y < pl.height; ++y) {
        CopyRun(pl, y, {0, edge, false});
        std::memcpy(pl.Out(y) + edge, pl.B(y), static_cast<std::size_t>(shown) * 4);
    }
}

// B comes in from the right and pushes A out to the left.
void Push(const Planes& pl, float p) {
    int shown = ShownColumns(pl, p);
    int edge = pl.width - shown;
    for (int y = 0; y < pl.height; ++y) {
        std::memcpy(pl.Out(y), pl.A(y) + shown, static_cast<std::size_t>(edge) * 4);
        std::memcpy(pl.Out(y) + edge, pl.B(y), static_cast<std::size_t>(shown) * 4);
    }
}

// B, squeezed to a growing width, opens from the middle over A.
void Stretch(const Planes& pl, float p) {
    int shown = ShownColumns(pl, p);
    int left = (pl.width - shown) / 2;
    std::vector<int> sourceColumn(static_cast<std::size_t>(shown));
    for (int i = 0; i < shown; ++i)
        sourceColumn[i] = static_cast<int>(static_cast<std::int64_t>(i) * pl.width / shown);
    for (int y = 0; y < pl.height; ++y) {
        CopyRun(pl, y, {0, left, false});
        CopyRun(pl, y, {left + shown, pl.width, false});
        const std::uint32_t* b = pl.B(y);
        std::uint32_t* out = pl.Out(y) + left;
        for (int i = 0; i < shown; ++i)
            out[i] = b[sourceColumn[i]];
    }
}

// ---- Cell effects: the picture is cut into a grid of about 16 cells across, and the cells
// turn from A to B one after another in an order of the effect's own.

struct Grid {
    int columns;
    int rows;
    int width;
    int height;
    int X0(int c) const { return static_cast<int>(static_cast<std::int64_t>(c) * width / columns); }
    int RowOf(int y) const { return static_cast<int>(static_cast<std::int64_t>(y) * rows / height); }
};

Grid CellGrid(const Planes& pl) {
    int columns = std::min(pl.width, 16);
    int rows = static_cast<int>(std::lround(static_cast<double>(columns) * pl.height / pl.width));
    return {columns, std::clamp(rows, 1, pl.height), pl.width, pl.height};
}

// rank(c, r) is the place of cell (c, r) in the order, 0 .. count - 1; a cell shows B once
// its rank is below p x count.
template <class Rank> void RenderCells(const Planes& pl, float p, int count, Rank rank) {
    Grid g = CellGrid(pl);
    double limit = double{p} * count;
    std::vector<Runs> rowRuns(static_cast<std::size_t>(g.rows));
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.columns; ++c)
            rowRuns[r].push_back({g.X0(c), g.X0(c + 1), rank(c, r, g) < limit});
    for (int y = 0; y < pl.height; ++y)
        CopyRuns(pl, y, rowRuns[g.RowOf(y)]);
}

int CellCount(const Planes& pl) {
    Grid g = CellGrid(pl);
    return g.columns * g.rows;
}

// Row by row from the top, left to right, then right to left, and so on.
void Zigzag(const Planes& pl, float p) {
    RenderCells(pl, p, CellCount(pl), [](int c, int r, const Grid& g) {
        return r * g.columns + (r % 2 == 0 ? c : g.columns - 1 - c);
    });
}

// Diagonal strips of cells from the top-left corner to the bottom-right one.
void Strips(const Planes& pl, float p) {
    Grid g = CellGrid(pl);
    RenderCells(pl, p, g.columns + g.rows - 1, [](int c, int r, const Grid&) { return c + r; });
}

// Clockwise round the border from the top-left cell, ring by ring towards the middle.
void Spiral(const Planes& pl, float p) {
    Grid g = CellGrid(pl);
    std::vector<int> order(static_cast<std::size_t>(g.columns) * g.rows);
    int top = 0, bottom = g.rows - 1, left = 0, right = g.columns - 1, k = 0;
    auto at = [&](int c, int r) -> int& { return order[static_cast<std::size_t>(r) * g.columns + c]; };
    while (top <= bottom && left <= right) {
        for (int c = left; c <= right; ++c)
            at(c, top) = k++;
        for (int r = top + 1; r <= bottom; ++r)
            at(right, r) = k++;
        if (top < bottom)
            for (int c = right - 1; c >= left; --c)
                at(c, bottom) = k++;
        if (left < right)
            for (int r = bottom - 1; r > top; --r)
                at(left, r) = k++;
        ++top, --bottom, ++left, --right;
    }
    RenderCells(pl, p, k, [&](int c, int r, const Grid&) { return at(c, r); });
}

// A picks up coarser and coarser blocks until, half way, B takes over at the coarsest and
// sharpens again. Each block shows the mean colour of its pixels.
void Pixelate(const Planes& pl, float p) {
    bool fromB = p > 0.5f;
    double coarseness = fromB ? 2.0 * (1.0 - p) : 2.0 * p;
    int largest = std::max(2, std::min(pl.width, pl.height) / 20);
    int block = 1 + static_cast<int>(std::lround(coarseness * (largest - 1)));
    if (block == 1) {
        for (int y = 0; y < pl.height; ++y)
            CopyRow(pl, y, fromB);
        return;
    }
    int blocksAcross = (pl.width + block - 1) / block;
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(blocksAcross) * 3);
    for (int y0 = 0; y0 < pl.height; y0 += block) {
        int y1 = std::min(pl.height, y0 + block);
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = y0; y < y1; ++y) {
            const std::uint32_t* src = fromB ? pl.B(y) : pl.A(y);
            for (int x = 0; x < pl.width; ++x) {
                std::uint32_t* s = &sums[static_cast<std::size_t>(x / block) * 3];
                s[0] += src[x] & 0xFF;
                s[1] += (src[x] >> 8) & 0xFF;
                s[2] += (src[x] >> 16) & 0xFF;
            }
        }
        for (int bx = 0; bx < blocksAcross; ++bx) {
            int x0 = bx * block, x1 = std::min(pl.width, x0 + block);
            std::uint32_t n = static_cast<std::uint32_t>((x1 - x0) * (y1 - y0));
            const std::uint32_t* s = &sums[static_cast<std::size_t>(bx) * 3];
            std::uint32_t mean = (s[0] + n / 2) / n | ((s[1] + n / 2) / n) << 8 | ((s[2] + n / 2) / n) << 16;
            for (int y = y0; y < y1; ++y)
                std::fill(pl.Out(y) + x0, pl.Out(y) + x1, mean);
        }
    }
}

// A wipe from the left with a soft edge an eighth of the width wide, in which A fades into B.
void GradientWipe(const Planes& pl, float p) {
    double band = std::max(1.0, pl.width / 8.0);
    double edge = double{p} * (pl.width + band) - band; // B in full left of here
    std::vector<std::uint32_t> weight(static_cast<std::size_t>(pl.width));
    for (int x = 0; x < pl.width; ++x)
        weight[x] = Weight256((edge + band - (x + 0.5)) / band);
    // The weight falls from left to right: a run of full B, the soft edge, a run of plain A.
    int fullB = static_cast<int>(std::find_if(weight.begin(), weight.end(), [](auto w) { return w < 256; }) -
                                 weight.begin());
    int plainA = static_cast<int>(std::find(weight.begin() + fullB, weight.end(), 0u) - weight.begin());
    for (int y = 0; y < pl.height; ++y) {
        CopyRun(pl, y, {0, fullB, true});
        const std::uint32_t* a = pl.A(y);
        const std::uint32_t* b = pl.B(y);
        std::uint32_t* out = pl.Out(y);
        for (int x = fullB; x < plainA; ++x)
            out[x] = Mix(a[x], b[x], weight[x]);
        CopyRun(pl, y, {plainA, pl.width, false});
    }
}

constexpr TransitionId Id(std::uint8_t last) {
    return {0x7C4E2A91, 0x53D0, 0x4B6F, {0xA2, 0x18, 0x6E, 0x0D, 0x93, 0xB5, 0x41, last}};
}

// The effect table. Identifiers and names are stored by users' list files: never change them,
// only add. The first entry keeps the well-known cross-fade identifier.
constexpr TransitionEffect kEffects[] = {
    {kDefaultTransition, "Fade", "Fade", Fade},
    {Id(0x01), "WipeLeftToRight", "Wipe Left to Right", WipeLeftToRight},
    {Id(0x02), "WipeRightToLeft", "Wipe Right to Left", WipeRightToLeft},
    {Id(0x03), "WipeTopToBottom", "Wipe Top to Bottom", WipeTopToBottom},
    {Id(0x04), "WipeBottomToTop", "Wipe Bottom to Top", WipeBottomToTop},
    {Id(0x05), "BarnDoors", "Barn Doors", BarnDoors},
    {Id(0x06), "Blinds", "Blinds", Blinds},
    {Id(0x07), "Checkerboard", "Checkerboard", Checkerboard},
    {Id(0x08), "IrisBox", "Iris Box", IrisBox},
    {Id(0x09), "IrisCircle", "Iris Circle", IrisCircle},
    {Id(0x0A), "IrisDiamond", "Iris Diamond", IrisDiamond},
    {Id(0x0B), "Clock", "Clock", Clock},
    {Id(0x0C), "RandomDissolve", "Random Dissolve", RandomDissolve},
    {Id(0x0D), "RandomBars", "Random Bars", RandomBars},
    {Id(0x0E), "Slide", "Slide", Slide},
    {Id(0x0F), "Push", "Push", Push},
    {Id(0x10), "Spiral", "Spiral", Spiral},
    {Id(0x11), "Stretch", "Stretch", Stretch},
    {Id(0x12), "Strips", "Strips", Strips},
    {Id(0x13), "Wheel", "Wheel", Wheel},
    {Id(0x14), "Zigzag", "Zigzag", Zigzag},
    {Id(0x15), "Pixelate", "Pixelate", Pixelate},
    {Id(0x16), "GradientWipe", "Gradient Wipe", GradientWipe},
};

} // namespace

const TransitionFactory& TransitionFactory::Builtin() {
    static const TransitionFactory factory{kEffects};
    return factory;
}
