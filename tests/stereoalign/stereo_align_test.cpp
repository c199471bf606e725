// Aligning generated stereo pairs whose right view has a known camera error (tests/support/
// StereoScene.h): the correction, measured where the matches are, and the aligned picture,
// measured by OpenCV's template matching against the scene drawn without the error.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/FrameOps.h"
#include "stereoalign/StereoAlign.h"
#include "support/StereoScene.h"

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;
constexpr int kWidth = 1600, kHeight = 1200; // each view; reduced for the features

struct Case {
    double shift;       // pixels
    double rotationDeg; // degrees
    double scale;
    std::uint32_t seed;
    bool crossed;     // the left half holds the right eye's view
    bool extraColumn; // an odd width: one column belongs to neither view
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << "shift " << c.shift << " rotation " << c.rotationDeg << " scale " << c.scale << " seed "
               << c.seed << (c.crossed ? " crossed" : "") << (c.extraColumn ? " odd width" : "");
}

// The matrix of one view of a side-by-side picture (rows bottom-up, as stored).
cv::Mat View(const DibHandle& pair, int index, int width) {
    const BitmapInfoHeader* h = DibHeader(pair);
    const cv::Mat whole(h->height, h->width, CV_8UC3, const_cast<std::uint8_t*>(DibPixels(pair.Data())),
                        static_cast<std::size_t>(DibRowStride(24, h->width)));
    return whole(cv::Rect(index * width, 0, width, h->height));
}

// Where each patch of `seen` lies in `expected` (searched within 4 pixels, the peak refined by a
// parabola), over all patches whose match is unambiguous: the median and the 95th percentile of
// the distances in x and in y. (Single patches are off by more: the parabola's peak is biased
// towards whole pixels by up to about a quarter pixel.)
struct Offsets {
    std::vector<double> x, y;
    int patches = 0;
    static double At(std::vector<double> v, double share) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0
                         : v[std::min(v.size() - 1, static_cast<std::size_t>(share * double(v.size())))];
    }
};
Offsets PatchOffsets(const cv::Mat& seen, const cv::Mat& expected) {
    Offsets out;
    constexpr int kPatch = 41, kSearch = 4, kStep = 97;
    cv::Mat a, b;
    cv::cvtColor(seen, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(expected, b, cv::COLOR_BGR2GRAY);
    for (int y = kSearch + 20; y + kPatch + kSearch + 20 < a.rows; y += kStep)
        for (int x = kSearch + 20; x + kPatch + kSearch + 20 < a.cols; x += kStep) {
            const cv::Mat patch = a(cv::Rect(x, y, kPatch, kPatch));
            const cv::Mat area =
                b(cv::Rect(x - kSearch, y - kSearch, kPatch + 2 * kSearch, kPatch + 2 * kSearch));
            cv::Mat score;
            cv::matchTemplate(area, patch, score, cv::TM_CCOEFF_NORMED);
            cv::Point peak;
            double best = 0;
            cv::minMaxLoc(score, nullptr, &best, nullptr, &peak);
            if (best < 0.8 || peak.x == 0 || peak.y == 0 || peak.x == score.cols - 1 ||
                peak.y == score.rows - 1)
                continue;
            const auto refine = [](float l, float c, float r) {
                const double d = l - 2.0 * c + r;
                return d < 0 ? 0.5 * (l - r) / d : 0.0;
            };
            const double dx = peak.x - kSearch +
                              refine(score.at<float>(peak.y, peak.x - 1), score.at<float>(peak),
                                     score.at<float>(peak.y, peak.x + 1));
            const double dy = peak.y - kSearch +
                              refine(score.at<float>(peak.y - 1, peak.x), score.at<float>(peak),
                                     score.at<float>(peak.y + 1, peak.x));
            out.x.push_back(std::abs(dx));
            out.y.push_back(std::abs(dy));
            ++out.patches;
        }
    return out;
}

class AlignKnownError : public testing::TestWithParam<Case> {};

TEST_P(AlignKnownError, RowsAgreeAndDepthIsKept) {
    const Case& c = GetParam();
    const StereoScene scene(kWidth, kHeight, c.seed);
    const CameraError error{c.shift, c.rotationDeg * kDegree, c.scale};
    DibHandle pair = scene.Pair(error, c.extraColumn);
    if (c.crossed)
        pair = SwapHalves(pair);

    const Result<StereoAlignment> found = EstimateStereoAlignment(pair, c.crossed);
    ASSERT_TRUE(found.ok()) << found.error().message;
    const StereoAlignment& alignment = *found;
    ASSERT_GE(alignment.matches.size(), 200u);

    // At every match, where the scene point truly is in the spoilt right view, corrected: on the
    // left view's row, and at the left view's column plus the point's depth.
    double worstRow = 0, worstDepth = 0;
    for (const StereoMatch& m : alignment.matches) {
        const double depth = scene.DepthAt(m.leftX, m.leftY);
        double rx = 0, ry = 0, cx = 0, cy = 0;
        scene.Spoil(error, m.leftX + depth, m.leftY, rx, ry);
        CorrectPoint(alignment, rx, ry, cx, cy);
        worstRow = std::max(worstRow, std::abs(cy - m.leftY));
        worstDepth = std::max(worstDepth, std::abs(cx - (m.leftX + depth)));
    }
    RecordProperty("worst_row_px", std::to_string(worstRow));
    RecordProperty("worst_depth_px", std::to_string(worstDepth));
    std::printf("[ figures  ] %s: %zu matches, residual %.3f px (rms at the matches), worst row %.3f px, "
                "worst depth change %.3f px, kept %.1f%%\n",
                testing::PrintToString(c).c_str(), alignment.matches.size(), alignment.residual, worstRow,
                worstDepth, 100.0 * alignment.cropWidth / kWidth);
    EXPECT_LE(worstRow, 0.5);
    EXPECT_LE(worstDepth, 0.5);

    // The kept rectangle has the view's proportions and lies wholly inside the left view and the
    // corrected right view: no uncovered border is kept.
    EXPECT_NEAR(alignment.cropWidth / kWidth, alignment.cropHeight / kHeight, 2.0 / kHeight);
    EXPECT_EQ(alignment.cropX, std::floor(alignment.cropX));
    EXPECT_EQ(alignment.cropHeight, std::floor(alignment.cropHeight));
    EXPECT_GE(alignment.cropX, -1e-6);
    EXPECT_GE(alignment.cropY, -1e-6);
    EXPECT_LE(alignment.cropX + alignment.cropWidth, kWidth + 1e-6);
    EXPECT_LE(alignment.cropY + alignment.cropHeight, kHeight + 1e-6);
    // Each corner of the kept rectangle, taken back through the correction, is a point of the
    // right view as taken.
    const StereoCorrection& k = alignment.correction;
    for (const double x : {alignment.cropX, alignment.cropX + alignment.cropWidth})
        for (const double y : {alignment.cropY, alignment.cropY + alignment.cropHeight}) {
            const double u = (x - kWidth / 2.0) / k.scale, v = (y - kHeight / 2.0) / k.scale;
            const double tx = kWidth / 2.0 + std::cos(k.rotation) * u + std::sin(k.rotation) * v;
            const double ty =
                kHeight / 2.0 - std::sin(k.rotation) * u + std::cos(k.rotation) * v - k.verticalShift;
            EXPECT_GE(tx, -1e-6);
            EXPECT_LE(tx, kWidth + 1e-6);
            EXPECT_GE(ty, -1e-6);
            EXPECT_LE(ty, kHeight + 1e-6);
            double bx = 0, by = 0; // and the correction brings it to the corner again
            CorrectPoint(alignment, tx, ty, bx, by);
            EXPECT_NEAR(bx, x, 1e-6);
            EXPECT_NEAR(by, y, 1e-6);
        }
    // A pair without error is seen to need no correction.
    const bool level = c.shift == 0 && c.rotationDeg == 0 && c.scale == 1;
    if (level)
        EXPECT_LT(LargestCorrection(alignment), 0.1);
    else
        EXPECT_GT(LargestCorrection(alignment), 5.0);
    // A pair without error loses nothing; one with error keeps most of the view.
    const double kept = alignment.cropWidth / kWidth;
    EXPECT_GT(kept, level ? 0.995 : 0.9);

    // The aligned picture, against the scene drawn without the error and cut alike.
    const DibHandle aligned = ApplyStereoAlignment(pair, alignment, c.crossed);
    ASSERT_TRUE(aligned);
    ASSERT_EQ(DibHeader(aligned)->width, DibHeader(pair)->width);
    ASSERT_EQ(DibHeader(aligned)->height, DibHeader(pair)->height);
    const DibHandle ideal =
        scene.IdealCrop(alignment.cropX, alignment.cropY, kept, alignment.cropHeight / kHeight);
    const int leftIndex = c.crossed ? 1 : 0;
    for (const int eye : {0, 1}) {
        SCOPED_TRACE(eye == 0 ? "left eye" : "right eye");
        const int index = eye == 0 ? leftIndex : 1 - leftIndex;
        const Offsets offsets = PatchOffsets(View(aligned, index, kWidth), View(ideal, eye, kWidth));
        std::printf(
            "[ figures  ]   %s eye of the aligned picture, %d patches: offset x median %.3f, 95%% %.3f, "
            "max %.3f; y median %.3f, 95%% %.3f, max %.3f px\n",
            eye == 0 ? "left" : "right", offsets.patches, Offsets::At(offsets.x, 0.5),
            Offsets::At(offsets.x, 0.95), Offsets::At(offsets.x, 1), Offsets::At(offsets.y, 0.5),
            Offsets::At(offsets.y, 0.95), Offsets::At(offsets.y, 1));
        EXPECT_GE(offsets.patches, 100);
        EXPECT_LE(Offsets::At(offsets.x, 0.5), 0.15);
        EXPECT_LE(Offsets::At(offsets.y, 0.5), 0.15);
        EXPECT_LE(Offsets::At(offsets.x, 0.95), 0.5);
        EXPECT_LE(Offsets::At(offsets.y, 0.95), 0.5);
    }
    if (c.extraColumn) {
        const BitmapInfoHeader* h = DibHeader(pair);
        const std::int64_t stride = DibRowStride(24, h->width);
        for (int row = 0; row < h->height; ++row)
            ASSERT_EQ(std::memcmp(DibPixels(pair.Data()) + row * stride + 3 * (h->width - 1),
                                  DibPixels(aligned.Data()) + row * stride + 3 * (h->width - 1), 3),
                      0)
                << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Errors, AlignKnownError,
                         testing::Values(Case{0, 0, 1, 1, false, false},          // nothing to correct
                                         Case{20, 0, 1, 2, false, false},         // moved only
                                         Case{-13.5, 0, 1, 3, false, true},       // moved up, odd width
                                         Case{0, 2, 1, 4, false, false},          // turned only
                                         Case{0, -1.3, 1, 5, false, false},       //
                                         Case{0, 0, 1.02, 6, false, false},       // scaled only
                                         Case{0, 0, 0.98, 7, false, false},       //
                                         Case{20, 2, 1.02, 8, false, false},      // all at their largest
                                         Case{-17, -1.7, 0.983, 9, false, false}, //
                                         Case{9.3, 0.8, 1.011, 10, true, false}   // crossed halves
                                         ));

TEST(StereoAlign, LeavesAPairWithoutFeaturesAndSaysWhy) {
    const DibHandle flat = StereoScene::Featureless(400, 300);
    const Result<StereoAlignment> found = EstimateStereoAlignment(flat, false);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message, "too few features in the views");
}

TEST(StereoAlign, RefusesPairsItCannotRead) {
    const DibHandle palette = DibCreate(400, 300, 8);
    ASSERT_FALSE(EstimateStereoAlignment(palette, false).ok());
    const DibHandle tiny = DibCreate(40, 300, 24);
    ASSERT_FALSE(EstimateStereoAlignment(tiny, false).ok());
    EXPECT_FALSE(EstimateStereoAlignment(DibHandle(), false).ok());
}

// Two different scenes side by side match nowhere: no correction is made up from them.
TEST(StereoAlign, RefusesViewsOfDifferentScenes) {
    const DibHandle a = StereoScene(800, 600, 21).Pair({});
    const DibHandle b = StereoScene(800, 600, 22).Pair({});
    DibHandle mixed = DibDuplicate(a);
    const std::int64_t stride = DibRowStride(24, 1600);
    for (int row = 0; row < 600; ++row)
        std::memcpy(DibPixels(mixed.Data()) + row * stride + 3 * 800,
                    DibPixels(b.Data()) + row * stride + 3 * 800, 3 * 800);
    const Result<StereoAlignment> found = EstimateStereoAlignment(mixed, false);
    EXPECT_FALSE(found.ok());
}

} // namespace
