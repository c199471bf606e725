#pragma once
// The model that aligns the right eye's view of a stereo pair to the left: fitted on matched
// points from the vertical coordinate alone.
//
// A point of the scene is seen at (xl, yl) in the left view and at (xr, yr) in the right view.
// Once the right view is corrected, the two rows must agree (yl = yr'), but the columns must
// not: xr' - xl is the point's depth, different for every distance in the scene. So only the
// vertical equation constrains the correction,
//
//     yl = p * xr + q * yr + t          with p = s * sin(a), q = s * cos(a),
//
// three unknowns that are linear in the matches: the right view turned by a, scaled by s and
// moved by t. Fitting a similarity to both coordinates instead would take the depth for an
// error: a scene whose near part is on one side makes the columns grow with x, which such a fit
// answers with a wrong scale, and a robust fit would keep only the points of one distance.

#include <cstdint>
#include <optional>
#include <vector>

// One match: where the same feature lies in each view, in pixels of the view relative to its
// centre (the model turns and scales about the centre).
struct ViewMatch {
    double leftX = 0, leftY = 0;
    double rightX = 0, rightY = 0;
};

struct VerticalFit {
    double p = 0;             // s * sin(a)
    double q = 1;             // s * cos(a)
    double t = 0;             // the vertical move
    int inliers = 0;          // the matches within the threshold of the final fit
    double rms = 0;           // root mean square of their vertical residuals, in pixels
    std::vector<bool> inlier; // one flag per match
};

// The vertical residual of one match under a fit: the left row minus the corrected right row.
inline double VerticalResidual(const VerticalFit& fit, const ViewMatch& m) {
    return m.leftY - (fit.p * m.rightX + fit.q * m.rightY + fit.t);
}

// A robust fit (RANSAC with `iterations` random triples drawn from a generator seeded with
// `seed`, so the same matches always give the same fit), then least squares over the matches
// within `threshold` pixels, repeated until the set of those matches no longer changes. Empty
// when fewer than three matches are given or no triple defines a model.
std::optional<VerticalFit> FitVertical(const std::vector<ViewMatch>& matches, double threshold,
                                       std::uint32_t seed = 1, int iterations = 400);
