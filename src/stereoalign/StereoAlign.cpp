// The one file that uses OpenCV. Features are found and matched on grey copies of the views
// reduced to about a megapixel; a first fit drops the false matches; the rest are placed to a
// fraction of a pixel on the full-size grey views by correlating small patches, and the final
// fit (VerticalFit.h) is made on them. Each view is then resampled once. No OpenCV type leaves
// this file.

#include "stereoalign/StereoAlign.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <utility>

#include "image/Dib.h"
#include "stereoalign/VerticalFit.h"

namespace {

// Features are looked for on grey copies of at most about this many pixels per view: enough
// for hundreds of matches over the whole view, few enough to take a few tens of milliseconds.
constexpr double kReducedPixels = 1.0e6;
constexpr int kFeatures = 1000;
// Lowe's ratio test: the best match must be clearly better than the second best.
constexpr float kRatio = 0.8f;
// A feature as found is consistent with the first fit when its rows agree within this many
// pixels of the reduced copy; the matches placed at full size must agree within kInlierPixels.
constexpr double kCoarseInlierPixels = 2.0;
// Matches placed at full size: enough for the final fit to be exact to a small fraction of a
// pixel, few enough to be placed in a few milliseconds.
constexpr int kRefined = 400;
// A match is consistent with the fit when its rows agree within this many pixels.
constexpr double kInlierPixels = 1.0;
// Fewer consistent matches than this, or a smaller share of all matches, is no evidence.
constexpr int kMinInliers = 30;
constexpr double kMinInlierShare = 0.25;
// The largest correction a pair held level can need; anything beyond is taken as a false fit.
constexpr double kMaxShiftShare = 0.08; // of the view's height
constexpr double kMaxRotation = 4.0 * 3.14159265358979323846 / 180.0;
constexpr double kMaxScaleChange = 0.06;
constexpr std::uint32_t kSeed = 20261216;

// x' = a x + b y + c, y' = d x + e y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
    // This map after `first`.
    Affine After(const Affine& first) const {
        return {a * first.a + b * first.d, a * first.b + b * first.e, a * first.c + b * first.f + c,
                d * first.a + e * first.d, d * first.b + e * first.e, d * first.c + e * first.f + f};
    }
    void Map(double x, double y, double& ox, double& oy) const {
        ox = a * x + b * y + c;
        oy = d * x + e * y + f;
    }
};

// The correction as a map of view coordinates (see the header): move down, then turn and scale
// about the centre.
Affine CorrectionMap(const StereoCorrection& k, int width, int height) {
    const double cx = width / 2.0, cy = height / 2.0;
    const double p = k.scale * std::sin(k.rotation), q = k.scale * std::cos(k.rotation);
    // c + M (v + (0, shift) - c)
    return {q, -p, cx - q * cx - p * (k.verticalShift - cy), p, q, cy + p * -cx + q * (k.verticalShift - cy)};
}

Affine Inverse(const Affine& m) {
    const double det = m.a * m.e - m.b * m.d;
    const double a = m.e / det, b = -m.b / det, d = -m.d / det, e = m.a / det;
    return {a, b, -(a * m.c + b * m.f), d, e, -(d * m.c + e * m.f)};
}

// The views of a side-by-side picture as OpenCV matrices over the picture's own rows (stored
// bottom-up, so row 0 of a matrix is the bottom row of the view).
struct Views {
    cv::Mat reference; // the left eye's view
    cv::Mat moving;    // the right eye's view, the one corrected
    int width = 0, height = 0;
};

bool ViewsOf(const DibHandle& pair, bool crossed, Views& views) {
    if (!pair)
        return false;
    const BitmapInfoHeader* h = DibHeader(pair);
    if (h->compression != kBiRgb || (h->bitCount != 24 && h->bitCount != 32) || h->width < 2 || h->height < 1)
        return false;
    const int type = h->bitCount == 24 ? CV_8UC3 : CV_8UC4;
    const std::size_t stride = static_cast<std::size_t>(DibRowStride(h->bitCount, h->width));
    const cv::Mat whole(h->height, h->width, type, const_cast<std::uint8_t*>(DibPixels(pair.Data())), stride);
    views.width = h->width / 2;
    views.height = h->height;
    const cv::Mat left = whole(cv::Rect(0, 0, views.width, views.height));
    const cv::Mat right = whole(cv::Rect(views.width, 0, views.width, views.height));
    views.reference = crossed ? right : left;
    views.moving = crossed ? left : right;
    return true;
}

// A grey copy of a view at its full size, and one reduced by a whole factor (the fast path of
// OpenCV's area filter), both with the view's rows bottom-up. The reduced copy covers the
// view's first columns and rows that make whole blocks; the few left over are not looked at.
struct GreyView {
    cv::Mat full;
    cv::Mat reduced;
};
GreyView GreyCopies(const cv::Mat& view, int factor) {
    GreyView grey;
    cv::cvtColor(view, grey.full, view.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    if (factor == 1) {
        grey.reduced = grey.full;
        return grey;
    }
    const cv::Size size(view.cols / factor, view.rows / factor);
    cv::resize(grey.full(cv::Rect(0, 0, size.width * factor, size.height * factor)), grey.reduced, size, 0, 0,
               cv::INTER_AREA);
    return grey;
}

// Matches of the left view's features (descriptors `left`) among the right view's, looked for
// only among the right features whose rows are within `band` of the left feature's: a pair
// held level moves no point further, and a nearer search is both faster and less often wrong.
// Each left feature keeps its best match when that is clearly better than the second best.
std::vector<std::pair<int, int>> MatchInBand(const std::vector<cv::KeyPoint>& left, const cv::Mat& leftDesc,
                                             const std::vector<cv::KeyPoint>& right, const cv::Mat& rightDesc,
                                             double band) {
    std::vector<int> byRow(right.size());
    for (std::size_t i = 0; i < right.size(); ++i)
        byRow[i] = static_cast<int>(i);
    std::sort(byRow.begin(), byRow.end(), [&](int a, int b) { return right[a].pt.y < right[b].pt.y; });
    std::vector<float> rows(byRow.size());
    for (std::size_t i = 0; i < byRow.size(); ++i)
        rows[i] = right[byRow[i]].pt.y;

    std::vector<std::pair<int, int>> matches;
    for (std::size_t l = 0; l < left.size(); ++l) {
        const float y = left[l].pt.y;
        const auto first = std::lower_bound(rows.begin(), rows.end(), static_cast<float>(y - band));
        const auto last = std::upper_bound(rows.begin(), rows.end(), static_cast<float>(y + band));
        int best = INT_MAX, second = INT_MAX, bestIndex = -1;
        for (auto it = first; it != last; ++it) {
            const int r = byRow[static_cast<std::size_t>(it - rows.begin())];
            const int d = cv::hal::normHamming(leftDesc.ptr<std::uint8_t>(static_cast<int>(l)),
                                               rightDesc.ptr<std::uint8_t>(r), leftDesc.cols);
            if (d < best) {
                second = best;
                best = d;
                bestIndex = r;
            } else if (d < second) {
                second = d;
            }
        }
        if (bestIndex >= 0 && best < kRatio * second)
            matches.emplace_back(static_cast<int>(l), bestIndex);
    }
    return matches;
}

// Where the patch of the left view around pixel (lx, ly) lies in the right view, searched
// within kSearch pixels of pixel (rx, ry) on the full-size grey copies (normalised
// correlation, the peak refined by a parabola in each direction). The features were found on
// reduced copies, a few pixels apart at full size; this places each match to a fraction of a
// pixel. False when a window leaves the view or the peak is weak or on the search's edge.
constexpr int kPatchRadius = 10;
constexpr int kSearch = 5;
bool RefineMatch(const GreyView& left, const GreyView& right, int lx, int ly, int rx, int ry, double& outX,
                 double& outY) {
    const int r = kPatchRadius, s = kPatchRadius + kSearch;
    if (lx - r < 0 || ly - r < 0 || lx + r >= left.full.cols || ly + r >= left.full.rows || rx - s < 0 ||
        ry - s < 0 || rx + s >= right.full.cols || ry + s >= right.full.rows)
        return false;
    const cv::Mat patch = left.full(cv::Rect(lx - r, ly - r, 2 * r + 1, 2 * r + 1));
    const cv::Mat area = right.full(cv::Rect(rx - s, ry - s, 2 * s + 1, 2 * s + 1));
    cv::Mat score;
    cv::matchTemplate(area, patch, score, cv::TM_CCOEFF_NORMED);
    cv::Point peak;
    double best = 0;
    cv::minMaxLoc(score, nullptr, &best, nullptr, &peak);
    if (best < 0.75 || peak.x == 0 || peak.y == 0 || peak.x == score.cols - 1 || peak.y == score.rows - 1)
        return false;
    const auto vertex = [](float before, float at, float after) {
        const double curve = before - 2.0 * at + after;
        return curve < 0 ? 0.5 * (before - after) / curve : 0.0;
    };
    outX = rx - kSearch + peak.x +
           vertex(score.at<float>(peak.y, peak.x - 1), score.at<float>(peak),
                  score.at<float>(peak.y, peak.x + 1));
    outY = ry - kSearch + peak.y +
           vertex(score.at<float>(peak.y - 1, peak.x), score.at<float>(peak),
                  score.at<float>(peak.y + 1, peak.x));
    return true;
}

// The largest rectangle of the view's proportions that lies inside both the view and the
// corrected right view (the quadrilateral `corrected` maps the view to), as centre (X, Y) and
// the share k of the view's size. The constraints, that each corner of the rectangle lie on
// the inner side of each edge, are linear in (X, Y, k): the largest k is found at a vertex of
// that small linear programme, and where several positions give it, their mean is taken (they
// bound a convex set, so the mean is one of them too).
bool CommonCrop(const Affine& corrected, int width, int height, double& x, double& y, double& k) {
    struct Constraint {
        double ax, ay, ak, b; // ax X + ay Y + ak k <= b
    };
    std::vector<Constraint> constraints;
    const double hw = width / 2.0, hh = height / 2.0;
    // Inside the view itself.
    constraints.push_back({-1, 0, hw, 0});
    constraints.push_back({1, 0, hw, double(width)});
    constraints.push_back({0, -1, hh, 0});
    constraints.push_back({0, 1, hh, double(height)});
    // Inside the corrected view: for each edge Q0 -> Q1 of the image of the view's outline, the
    // corners P of the rectangle keep cross(Q1 - Q0, P - Q0) >= 0 (the correction keeps the
    // outline's turning sense).
    const std::array<std::array<double, 2>, 4> outline{
        {{0, 0}, {double(width), 0}, {double(width), double(height)}, {0, double(height)}}};
    std::array<std::array<double, 2>, 4> q;
    for (int i = 0; i < 4; ++i)
        corrected.Map(outline[i][0], outline[i][1], q[i][0], q[i][1]);
    for (int i = 0; i < 4; ++i) {
        const auto& q0 = q[i];
        const auto& q1 = q[(i + 1) % 4];
        const double ex = q1[0] - q0[0], ey = q1[1] - q0[1];
        for (const double sx : {-1.0, 1.0})
            for (const double sy : {-1.0, 1.0})
                constraints.push_back({ey, -ex, ey * sx * hw - ex * sy * hh, ey * q0[0] - ex * q0[1]});
    }

    const double tolerance = 1e-7 * std::max(width, height);
    double best = -1, sumX = 0, sumY = 0;
    int count = 0;
    const std::size_t n = constraints.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            for (std::size_t l = j + 1; l < n; ++l) {
                const Constraint& c0 = constraints[i];
                const Constraint& c1 = constraints[j];
                const Constraint& c2 = constraints[l];
                const double det = c0.ax * (c1.ay * c2.ak - c1.ak * c2.ay) -
                                   c0.ay * (c1.ax * c2.ak - c1.ak * c2.ax) +
                                   c0.ak * (c1.ax * c2.ay - c1.ay * c2.ax);
                if (std::abs(det) < 1e-9)
                    continue;
                const double vx =
                    (c0.b * (c1.ay * c2.ak - c1.ak * c2.ay) - c0.ay * (c1.b * c2.ak - c1.ak * c2.b) +
                     c0.ak * (c1.b * c2.ay - c1.ay * c2.b)) /
                    det;
                const double vy =
                    (c0.ax * (c1.b * c2.ak - c1.ak * c2.b) - c0.b * (c1.ax * c2.ak - c1.ak * c2.ax) +
                     c0.ak * (c1.ax * c2.b - c1.b * c2.ax)) /
                    det;
                const double vk =
                    (c0.ax * (c1.ay * c2.b - c1.b * c2.ay) - c0.ay * (c1.ax * c2.b - c1.b * c2.ax) +
                     c0.b * (c1.ax * c2.ay - c1.ay * c2.ax)) /
                    det;
                if (vk <= 0)
                    continue;
                bool feasible = true;
                for (const Constraint& c : constraints)
                    if (c.ax * vx + c.ay * vy + c.ak * vk > c.b + tolerance) {
                        feasible = false;
                        break;
                    }
                if (!feasible)
                    continue;
                if (vk > best + 1e-9) {
                    best = vk;
                    sumX = sumY = 0;
                    count = 0;
                }
                if (vk >= best - 1e-9) {
                    sumX += vx;
                    sumY += vy;
                    ++count;
                }
            }
    if (count == 0)
        return false;
    x = sumX / count;
    y = sumY / count;
    k = best;
    return true;
}

Error NotAligned(const std::string& why) {
    return Error{why, ErrorKind::Failed};
}

} // namespace

void CorrectPoint(const StereoAlignment& alignment, double x, double y, double& outX, double& outY) {
    CorrectionMap(alignment.correction, alignment.viewWidth, alignment.viewHeight).Map(x, y, outX, outY);
}

double LargestCorrection(const StereoAlignment& alignment) {
    const Affine map = CorrectionMap(alignment.correction, alignment.viewWidth, alignment.viewHeight);
    double largest = 0;
    for (const double x : {0.0, double(alignment.viewWidth)})
        for (const double y : {0.0, double(alignment.viewHeight)}) {
            double cx = 0, cy = 0;
            map.Map(x, y, cx, cy);
            largest = std::max(largest, std::hypot(cx - x, cy - y));
        }
    return largest;
}

Result<StereoAlignment> EstimateStereoAlignment(const DibHandle& pair, bool crossed) {
    Views views;
    if (!ViewsOf(pair, crossed, views))
        return NotAligned("only side-by-side pictures of 24 or 32 bits per pixel are aligned");
    const int w = views.width, h = views.height;
    if (w < 32 || h < 32)
        return NotAligned("the views are too small to find features in");

    // Features are found on copies reduced by a whole factor to about kReducedPixels.
    const int factor =
        std::max(1, static_cast<int>(std::ceil(std::sqrt(double(w) * h / kReducedPixels) - 1e-9)));
    const GreyView greyLeft = GreyCopies(views.reference, factor);
    const GreyView greyRight = GreyCopies(views.moving, factor);

    cv::Ptr<cv::ORB> orb = cv::ORB::create(kFeatures, 1.2f, 2, 19, 0, 2, cv::ORB::FAST_SCORE, 19, 10);
    std::vector<cv::KeyPoint> pointsLeft, pointsRight;
    cv::Mat descLeft, descRight;
    orb->detectAndCompute(greyLeft.reduced, cv::noArray(), pointsLeft, descLeft);
    orb->detectAndCompute(greyRight.reduced, cv::noArray(), pointsRight, descRight);
    if (pointsLeft.size() < kMinInliers || pointsRight.size() < kMinInliers)
        return NotAligned("too few features in the views");

    // The rows a point may move: the vertical move, the turn at the view's side and the scale at
    // its top, at their largest.
    const double maxRows = kMaxShiftShare * h + 0.5 * w * std::sin(kMaxRotation) + 0.5 * kMaxScaleChange * h;
    const std::vector<std::pair<int, int>> candidates =
        MatchInBand(pointsLeft, descLeft, pointsRight, descRight, maxRows / factor);

    // Coordinates for the fits are those of the view as seen, relative to its centre, in
    // pixels of the full-size view (the grey copies have the rows bottom-up: row j is at
    // y = h - j).
    const auto seen = [&](double x, double y) { return std::pair{x + 0.5 - w / 2.0, h / 2.0 - (y + 0.5)}; };
    std::vector<ViewMatch> coarse;
    coarse.reserve(candidates.size());
    for (const auto& [l, r] : candidates) {
        const auto [lx, ly] =
            seen((pointsLeft[l].pt.x + 0.5) * factor - 0.5, (pointsLeft[l].pt.y + 0.5) * factor - 0.5);
        const auto [rx, ry] =
            seen((pointsRight[r].pt.x + 0.5) * factor - 0.5, (pointsRight[r].pt.y + 0.5) * factor - 0.5);
        coarse.push_back({lx, ly, rx, ry});
    }
    if (int(coarse.size()) < kMinInliers)
        return NotAligned("too few features match between the views");

    // A first fit on the features as found drops the false matches; the correct ones, at most
    // kRefined of them spread over the view, are then placed to a fraction of a pixel on the
    // full-size copies for the final fit.
    const std::optional<VerticalFit> first = FitVertical(coarse, kCoarseInlierPixels * factor, kSeed);
    if (!first || first->inliers < kMinInliers || first->inliers < kMinInlierShare * double(coarse.size()))
        return NotAligned("the matched features agree on no correction");
    const double stride = std::max(1.0, double(first->inliers) / kRefined);
    std::vector<ViewMatch> matches;
    double next = 0;
    int seenInliers = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!first->inlier[i])
            continue;
        if (seenInliers++ < next)
            continue;
        next += stride;
        const auto [l, r] = candidates[i];
        const int lx = static_cast<int>((pointsLeft[l].pt.x + 0.5) * factor);
        const int ly = static_cast<int>((pointsLeft[l].pt.y + 0.5) * factor);
        const int rx = static_cast<int>((pointsRight[r].pt.x + 0.5) * factor);
        const int ry = static_cast<int>((pointsRight[r].pt.y + 0.5) * factor);
        double x = 0, y = 0;
        if (!RefineMatch(greyLeft, greyRight, lx, ly, rx, ry, x, y))
            continue;
        const auto [slx, sly] = seen(lx, ly);
        const auto [srx, sry] = seen(x, y);
        matches.push_back({slx, sly, srx, sry});
    }
    const std::optional<VerticalFit> fit = FitVertical(matches, kInlierPixels, kSeed);
    if (!fit || fit->inliers < kMinInliers || fit->inliers < kMinInlierShare * double(matches.size()))
        return NotAligned("the matched features agree on no correction");

    StereoAlignment alignment;
    alignment.viewWidth = w;
    alignment.viewHeight = h;
    StereoCorrection& k = alignment.correction;
    k.scale = std::hypot(fit->p, fit->q);
    k.rotation = std::atan2(fit->p, fit->q);
    k.verticalShift = fit->t / fit->q;
    if (std::abs(k.verticalShift) > kMaxShiftShare * h || std::abs(k.rotation) > kMaxRotation ||
        std::abs(k.scale - 1) > kMaxScaleChange)
        return NotAligned("the matched features ask for a larger correction than a level camera needs");

    double cx = 0, cy = 0, share = 0;
    if (!CommonCrop(CorrectionMap(k, w, h), w, h, cx, cy, share))
        return NotAligned("the corrected views have no part in common");
    // In whole pixels, rounded inwards: the left view is then only cut and resized.
    const double tolerance = 1e-6;
    const double x0 = std::ceil(cx - share * w / 2 - tolerance),
                 x1 = std::floor(cx + share * w / 2 + tolerance);
    const double y0 = std::ceil(cy - share * h / 2 - tolerance),
                 y1 = std::floor(cy + share * h / 2 + tolerance);
    if (x1 - x0 < 1 || y1 - y0 < 1)
        return NotAligned("the corrected views have no part in common");
    alignment.cropX = x0;
    alignment.cropY = y0;
    alignment.cropWidth = x1 - x0;
    alignment.cropHeight = y1 - y0;

    double sum = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (!fit->inlier[i])
            continue;
        const ViewMatch& m = matches[i];
        alignment.matches.push_back(
            {m.leftX + w / 2.0, m.leftY + h / 2.0, m.rightX + w / 2.0, m.rightY + h / 2.0});
        const double r = VerticalResidual(*fit, m);
        sum += r * r;
    }
    alignment.residual = std::sqrt(sum / double(alignment.matches.size()));
    return alignment;
}

DibHandle ApplyStereoAlignment(const DibHandle& pair, const StereoAlignment& alignment, bool crossed) {
    Views views;
    if (!ViewsOf(pair, crossed, views) || views.width != alignment.viewWidth ||
        views.height != alignment.viewHeight)
        return {};
    const BitmapInfoHeader* header = DibHeader(pair);
    DibHandle out = DibCreateUnfilled(header->width, header->height, header->bitCount);
    if (!out)
        return {};
    Views outViews;
    ViewsOf(out, crossed, outViews);
    const int w = views.width, h = views.height;

    // From a pixel of the output view (matrix index, rows bottom-up) to the same point as seen
    // in the view, cut to the kept rectangle, and back to a matrix index: resampling maps each
    // output pixel to where it is read from.
    const Affine indexToSeen{1, 0, 0.5, 0, -1, h - 0.5};
    const Affine seenToIndex = Inverse(indexToSeen);
    const Affine cut{alignment.cropWidth / w, 0, alignment.cropX, 0, alignment.cropHeight / h,
                     alignment.cropY};
    const Affine rightRead =
        seenToIndex.After(Inverse(CorrectionMap(alignment.correction, w, h))).After(cut).After(indexToSeen);
    const cv::Matx23d m(rightRead.a, rightRead.b, rightRead.c, rightRead.d, rightRead.e, rightRead.f);
    cv::warpAffine(views.moving, outViews.moving, m, outViews.moving.size(),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    // The left view's rectangle has whole-pixel edges, and resizing it maps each output pixel to
    // the same place as the cut above (OpenCV's resize reads output pixel o at (o + 0.5) * scale -
    // 0.5 of its input), at a third of the cost of the general warp. The rows are bottom-up.
    const cv::Rect kept(static_cast<int>(alignment.cropX),
                        static_cast<int>(h - alignment.cropY - alignment.cropHeight),
                        static_cast<int>(alignment.cropWidth), static_cast<int>(alignment.cropHeight));
    cv::resize(views.reference(kept), outViews.reference, outViews.reference.size(), 0, 0, cv::INTER_LINEAR);

    // The last column of an odd width belongs to neither view and is kept.
    if (header->width % 2 != 0) {
        const std::size_t stride = static_cast<std::size_t>(DibRowStride(header->bitCount, header->width));
        const std::size_t bytes = header->bitCount / 8;
        const std::size_t at = static_cast<std::size_t>(header->width - 1) * bytes;
        const std::uint8_t* from = DibPixels(pair.Data());
        std::uint8_t* to = DibPixels(out.Data());
        for (int row = 0; row < header->height; ++row)
            std::copy_n(from + row * stride + at, bytes, to + row * stride + at);
    }
    return out;
}
