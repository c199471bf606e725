#pragma once
// Choosing the capture area on a still picture of the screen: the user presses the button at one
// corner, drags to the opposite corner and lets go. Everything here is in device pixels of the
// grab source; the window that shows the picture only turns its mouse positions into them.
//
// Corners lie between pixels: a drag from x 100 to x 300 spans the 200 columns 100 to 299, and
// a press and release at the same place span nothing.

#include <optional>

#include "capture/CaptureRect.h"

struct DevicePoint {
    int x = 0;
    int y = 0;
    bool operator==(const DevicePoint&) const = default;
};

// A side shorter than this is no choice: a click, or a hand that moved a pixel or two during one.
constexpr int kMinimumAreaSide = 4;

// The device pixel under the point x, y of a window that shows the screen 1:1 from the screen
// pixel `origin`, at `ratio` device pixels per unit of the window (the scale factor).
DevicePoint DevicePointAt(double x, double y, double ratio, DevicePoint origin);

// The rectangle between two corners dragged in any direction, each corner first moved inside
// `screen`.
CaptureRect SpannedArea(DevicePoint press, DevicePoint current, const CaptureRect& screen);

// `area` with its width and height lowered to sizes a view at `ratio` can take: the view is a
// whole number of units wide, so at scale 2 an odd width cannot be shown 1:1.
CaptureRect ShowableArea(const CaptureRect& area, double ratio);

// `area` lowered to what a view of at most `roomWidth` x `roomHeight` units shows at `ratio`,
// then made showable: the room is what the screen leaves the view once the window's bars and
// frame have theirs, so that the whole window stays on the screen.
CaptureRect FittingArea(const CaptureRect& area, double ratio, int roomWidth, int roomHeight);

// The area chosen by a drag from `press` to `release` within `screen`, showable at `ratio`; none
// when a side is shorter than kMinimumAreaSide, which leaves the capture area as it was.
std::optional<CaptureRect> ChosenArea(DevicePoint press, DevicePoint release, const CaptureRect& screen,
                                      double ratio);
