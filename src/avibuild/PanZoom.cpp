#include "avibuild/PanZoom.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "image/Dib.h"
#include "image/Resample.h"

namespace {

// 32-bit integer arithmetic that wraps around as the processor does, instead of being undefined.
std::int32_t Wrap(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// a + (b - a) x m div N, then + 0.5 truncated toward zero (which raises a negative value by 1).
int Interpolate(int a, int b, int m, int n) {
    const std::int32_t product = Wrap(static_cast<std::int64_t>(Wrap(static_cast<std::int64_t>(b) - a)) * m);
    const std::int32_t value = Wrap(static_cast<std::int64_t>(a) + product / n);
    return static_cast<int>(static_cast<double>(value) + 0.5);
}

// A float truncated toward zero into int, saturating where the value lies beyond the int range.
int TruncateToInt(float value) {
    if (!(value > -2147483648.0f))
        return INT_MIN;
    if (value >= 2147483648.0f)
        return INT_MAX;
    return static_cast<int>(value);
}

int ClampToInt(std::int64_t value) {
    return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

} // namespace

bool MakePanZoomPlan(const PanZoomArgs& args, int pictureWidth, int pictureHeight, int frameWidth,
                     int frameHeight, PanZoomPlan& plan) {
    plan.args = args;
    if (plan.args.w1 == 0)
        plan.args.w1 = pictureWidth / 2;
    if (plan.args.w2 == 0)
        plan.args.w2 = pictureWidth / 2;
    plan.pictureWidth = pictureWidth;
    plan.pictureHeight = pictureHeight;
    plan.frameWidth = frameWidth;
    plan.frameHeight = frameHeight;
    plan.lastStep = args.count - 1;
    if (plan.lastStep < 1 || frameWidth <= 0 || frameHeight <= 0 || plan.args.w1 <= 0 || plan.args.w2 <= 0)
        return false;
    plan.halfAspect = static_cast<float>(frameWidth) / static_cast<float>(frameHeight) * 0.5f;
    plan.zoomRate = std::log(static_cast<float>(plan.args.w2) / static_cast<float>(plan.args.w1)) /
                    static_cast<float>(plan.lastStep);
    return true;
}

PanZoomWindow PanZoomWindowAt(const PanZoomPlan& plan, int step) {
    const PanZoomArgs& a = plan.args;
    const int m = step - 1;
    const int n = plan.lastStep;
    PanZoomWindow window;
    window.x = Interpolate(a.x1, a.x2, m, n);
    const int y = Interpolate(a.y1, a.y2, m, n);
    window.d = Interpolate(a.d1, a.d2, m, n);
    window.w =
        TruncateToInt(static_cast<float>(a.w1) * std::exp(static_cast<float>(m) * plan.zoomRate) + 0.5f);
    window.h = TruncateToInt(static_cast<float>(window.w) / plan.halfAspect + 0.5f);
    std::int64_t top = y;
    const std::int64_t bottom = static_cast<std::int64_t>(y) + window.h;
    if (bottom > plan.pictureHeight)
        top -= (bottom - plan.pictureHeight) / 2;
    window.top = ClampToInt(top);
    window.copies = step == 1 ? a.r1 : step == n + 1 ? a.r2 : 1;
    if (window.copies < 1)
        window.copies = 1;
    return window;
}

// The resampler measures source positions in int, so a window whose edges lie beyond the int
// range cannot be drawn and is left black. Such a window is far wider or farther out than any
// picture can be, so at most a sliver of the picture would have shown.
static bool EdgesFitInt(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return x >= INT_MIN && y >= INT_MIN && x + w <= INT_MAX && y + h <= INT_MAX;
}

DibHandle DrawPanZoomFrame(const DibHandle& picture, const PanZoomPlan& plan, const PanZoomWindow& window) {
    DibHandle frame = DibCreate(plan.frameWidth, plan.frameHeight, 32);
    if (!frame || !picture)
        return frame;
    const int halfFrame = plan.frameWidth / 2;
    const std::int64_t rightX = static_cast<std::int64_t>(plan.pictureWidth / 2) + window.d + window.x;
    if (EdgesFitInt(window.x, window.top, window.w, window.h)) {
        StretchDraw(frame, PixelRect{0, 0, halfFrame, plan.frameHeight}, picture,
                    PixelRect{window.x, window.top, window.w, window.h});
    }
    if (EdgesFitInt(rightX, window.top, window.w, window.h)) {
        StretchDraw(frame, PixelRect{halfFrame, 0, halfFrame, plan.frameHeight}, picture,
                    PixelRect{static_cast<int>(rightX), window.top, window.w, window.h});
    }
    return frame;
}
