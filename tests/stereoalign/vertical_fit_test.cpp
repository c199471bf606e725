// The vertical model fitted to matches whose columns carry the depth.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "stereoalign/VerticalFit.h"

namespace {

// Matches of a scene whose near part is on the left (the disparity falls from 60 to 0 pixels
// across the view), a third of them false: the fit finds the rows' turn, scale and move exactly
// and leaves the columns alone, where a fit of both coordinates would take the depth gradient
// for a scale.
TEST(FitVertical, RecoversTheRowModelWhateverTheDepth) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> position(-800, 800);
    const double p = 0.03, q = 0.998, t = -14.5;
    std::vector<ViewMatch> matches;
    for (int i = 0; i < 300; ++i) {
        const double xr = position(random), yr = position(random) * 0.75;
        const double depth = 30 - xr * 30 / 800;
        ViewMatch m{xr - depth, p * xr + q * yr + t, xr, yr};
        if (i % 3 == 0) // a false match: another row, 5 to 300 pixels away
            m.leftY += (i % 2 == 0 ? 1 : -1) * (5 + std::abs(position(random)) * 0.37);
        matches.push_back(m);
    }
    const std::optional<VerticalFit> fit = FitVertical(matches, 1.0, 3);
    ASSERT_TRUE(fit.has_value());
    EXPECT_NEAR(fit->p, p, 1e-9);
    EXPECT_NEAR(fit->q, q, 1e-9);
    EXPECT_NEAR(fit->t, t, 1e-7);
    EXPECT_EQ(fit->inliers, 200);
    for (std::size_t i = 0; i < matches.size(); ++i)
        EXPECT_EQ(fit->inlier[i], i % 3 != 0) << i;

    // The same matches give the same fit: the random triples come from the seed.
    const std::optional<VerticalFit> again = FitVertical(matches, 1.0, 3);
    EXPECT_EQ(again->p, fit->p);
    EXPECT_EQ(again->t, fit->t);
}

TEST(FitVertical, NeedsThreeMatchesThatSpanTheView) {
    EXPECT_FALSE(FitVertical({{0, 0, 0, 0}, {1, 1, 1, 1}}, 1.0).has_value());
    // Points on one line define no turn.
    std::vector<ViewMatch> line;
    for (int i = 0; i < 20; ++i)
        line.push_back({double(i), double(i), double(i), double(i)});
    EXPECT_FALSE(FitVertical(line, 1.0).has_value());
}

} // namespace
