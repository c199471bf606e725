#include "capture/AreaSelection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

int ToInt(double v) {
    return CaptureRect::Clamp(static_cast<std::int64_t>(std::clamp(v, -4e18, 4e18)));
}

// The screen's columns run from left to right - 1, so a corner may lie anywhere from left to
// right inclusive.
DevicePoint Inside(DevicePoint p, const CaptureRect& screen) {
    return {std::clamp(p.x, screen.left, std::max(screen.left, screen.right)),
            std::clamp(p.y, screen.top, std::max(screen.top, screen.bottom))};
}

// The largest size up to `side` that a whole number of units at `ratio` gives, rounded as the
// view rounds its own size.
int ShowableSide(int side, double ratio) {
    if (side <= 0)
        return 0;
    // The small allowance keeps an exact multiple such as 300 / 1.5 from falling to 199.
    const double units = std::floor(side / ratio + 1e-9);
    return std::min(side, ToInt(std::round(units * ratio)));
}

} // namespace

DevicePoint DevicePointAt(double x, double y, double ratio, DevicePoint origin) {
    if (!(ratio > 0))
        ratio = 1;
    // Qt divides device positions by the ratio; multiplied back they may fall a hair short of
    // the whole pixel they came from (29 / 1.1 * 1.1 is 28.999...), which the allowance makes up.
    constexpr double kAllowance = 1e-6;
    return {CaptureRect::Clamp(std::int64_t{origin.x} + ToInt(std::floor(x * ratio + kAllowance))),
            CaptureRect::Clamp(std::int64_t{origin.y} + ToInt(std::floor(y * ratio + kAllowance)))};
}

CaptureRect SpannedArea(DevicePoint press, DevicePoint current, const CaptureRect& screen) {
    const DevicePoint a = Inside(press, screen), b = Inside(current, screen);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

CaptureRect ShowableArea(const CaptureRect& area, double ratio) {
    if (!(ratio > 0))
        ratio = 1;
    CaptureRect shown = area;
    shown.SetSize(ShowableSide(area.Width(), ratio), ShowableSide(area.Height(), ratio));
    return shown;
}

CaptureRect FittingArea(const CaptureRect& area, double ratio, int roomWidth, int roomHeight) {
    if (!(ratio > 0))
        ratio = 1;
    // The same allowance as for showable sides: 45 units at 1.4 hold 63 pixels, though the
    // product comes out a hair below 63.
    const auto pixels = [ratio](int units) { return ToInt(std::floor(std::max(units, 0) * ratio + 1e-9)); };
    CaptureRect fitted = area;
    fitted.SetSize(std::min(area.Width(), pixels(roomWidth)), std::min(area.Height(), pixels(roomHeight)));
    return ShowableArea(fitted, ratio);
}

std::optional<CaptureRect> ChosenArea(DevicePoint press, DevicePoint release, const CaptureRect& screen,
                                      double ratio) {
    const CaptureRect area = ShowableArea(SpannedArea(press, release, screen), ratio);
    if (area.Width() < kMinimumAreaSide || area.Height() < kMinimumAreaSide)
        return std::nullopt;
    return area;
}
