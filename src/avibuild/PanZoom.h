#pragma once
// The pan and zoom of ">kbe": a window moves and grows (or shrinks) geometrically across a
// side-by-side stereo picture; each frame shows the window of the left eye's half in the left
// half of the frame and the matching window of the right eye's half in the right half:
//
//    picture (W x H)                        frame (FW x FH)
//   +-----------+-----------+              +---------+---------+
//   |  +--+     |  +--+     |              |         |         |
//   |  |L |     |  |R |  -> each window -> |    L    |    R    |
//   |  +--+     |  +--+     |  stretched   |         |         |
//   +-----------+-----------+              +---------+---------+
//      x           W/2 + d + x
//
// The arithmetic keeps the original's mix of 32-bit integer steps and single-precision
// growth, so that existing list files give the frames they always gave.

#include "avibuild/ListCommands.h"
#include "image/DibHandle.h"

struct PanZoomPlan {
    PanZoomArgs args; // w1 and w2 already completed (0 becomes W / 2)
    int pictureWidth = 0;
    int pictureHeight = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    int lastStep = 0;     // N = count - 1
    float halfAspect = 0; // q = FW / FH x 0.5
    float zoomRate = 0;   // k = ln(w2 / w1) / N
};

// False when the line cannot give frames of a defined size: a count of 1 (N = 0), no frame
// size, or a window width that is not positive (a picture one pixel wide, a negative width).
bool MakePanZoomPlan(const PanZoomArgs& args, int pictureWidth, int pictureHeight, int frameWidth,
                     int frameHeight, PanZoomPlan& plan);

// Where the window lies at one step.
struct PanZoomWindow {
    int x = 0;      // left column of the left eye's window
    int top = 0;    // top row of both windows, already moved up when they reached below
    int d = 0;      // extra shift of the right eye's window
    int w = 0;      // window width
    int h = 0;      // window height, 2 x w x FH / FW
    int copies = 1; // frames written of this step: r1 at the first, r2 at the last, else 1
};

// The window of step `step` (1 to count).
PanZoomWindow PanZoomWindowAt(const PanZoomPlan& plan, int step);

// A new FW x FH 32-bit frame showing the two windows; areas no picture pixel covers are black.
// Null when the frame cannot be made.
DibHandle DrawPanZoomFrame(const DibHandle& picture, const PanZoomPlan& plan, const PanZoomWindow& window);
