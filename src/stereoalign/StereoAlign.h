#pragma once
// Aligning the two views of a side-by-side stereo picture: the right eye's view is moved
// vertically, turned and scaled so that every point of the scene lies on the same row in both
// views, as a pair taken with one camera moved between shots, or with a twin-camera rig whose
// lenses do not sit level, needs before it is viewed. The horizontal offset between the views
// is the depth and is left as it is.
//
// The correction uncovers a border of the right view. The same rectangle is cut from both views
// (so the pair stays a pair: a point keeps its depth and its row in both) and brought back to
// the view's size, so the picture keeps the size the later steps of a build expect:
//
//   +-----------+-----------+        +-----------+-----------+
//   | +-------+ | +-------+ |        |           |           |
//   | | kept  | | | kept  | |   ->   |  left     |  right    |
//   | +-------+ | +-------+ |        |  (zoomed) |  (aligned,|
//   |   left    |   right   |        |           |   zoomed) |
//   +-----------+-----------+        +-----------+-----------+
//
// Coordinates in this interface are those of one view as seen: x to the right, y downwards from
// the top row, in pixels, with (0, 0) the top-left corner of the view's top-left pixel.

#include <string>
#include <vector>

#include "base/Result.h"
#include "image/DibHandle.h"

// The correction of the right eye's view: first moved down by `verticalShift` pixels, then
// turned by `rotation` radians (positive turns x towards y, clockwise as seen) and scaled by
// `scale` about the view's centre. No horizontal move: that is the depth.
struct StereoCorrection {
    double verticalShift = 0;
    double rotation = 0;
    double scale = 1;
};

// A point seen in both views, where the alignment found it (view coordinates as above).
struct StereoMatch {
    double leftX = 0, leftY = 0;
    double rightX = 0, rightY = 0;
};

struct StereoAlignment {
    StereoCorrection correction;
    // The rectangle of each view that is kept, in the view's coordinates (for the right view:
    // after the correction). Its edges are whole pixels (rounded inwards); its proportions are the
    // view's within two pixels.
    double cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
    // The matches the correction agrees with, and the root mean square of their vertical
    // disparity after it, in pixels of the view.
    std::vector<StereoMatch> matches;
    double residual = 0;
    int viewWidth = 0, viewHeight = 0;
};

// The farthest a corner of the right view moves under the correction, in pixels.
double LargestCorrection(const StereoAlignment& alignment);

// Where the correction puts a point (x, y) of the right view.
void CorrectPoint(const StereoAlignment& alignment, double x, double y, double& outX, double& outY);

// Estimates the correction of a side-by-side picture (24 or 32 bits per pixel; the halves are
// the views, the last column of an odd width belongs to neither). With `crossed`, the left half
// is the right eye's view and is the one corrected. An error, whose message says why, when the
// picture cannot be aligned: too few features match between the views, the matches agree on no
// correction, or the correction they agree on is too large to be one of a camera held level.
Result<StereoAlignment> EstimateStereoAlignment(const DibHandle& pair, bool crossed);

// A new picture of the same size and format: both views cut to the alignment's rectangle and
// brought back to the view's size, the right eye's view corrected on the way (one resampling
// each). Null when memory runs out.
DibHandle ApplyStereoAlignment(const DibHandle& pair, const StereoAlignment& alignment, bool crossed);
