/*
 * Fits the vertical model yl = p * xr + q * yr + t to the matches in two stages. First, random
 * triples of matches are solved exactly by Cramer's rule, and each model is scored by how many
 * matches lie within the threshold. The best model's inliers then feed a least-squares refit,
 * which repeats until its inlier set stops changing or ten rounds pass. The helpers share the
 * Model layout p, q, t. The result carries the coefficients, the inlier flags and the RMS of the
 * inlier residuals.
 */
#include "stereoalign/VerticalFit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace {

using Row = std::array<double, 3>;
using Model = std::array<double, 3>; // p, q, t

// Solves A m = b for a 3 x 3 system by Cramer's rule; false when it is (nearly) singular.
bool Solve3(const std::array<Row, 3>& a, const Row& b, Model& m) {
    const auto det = [](const std::array<Row, 3>& x) {
        return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) -
               x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
               x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
    };
    const double d = det(a);
    double scale = 0;
    for (const Row& r : a)
        for (double v : r)
            scale = std::max(scale, std::abs(v));
    // The determinant grows with the cube of the entries, so the cutoff is relative to the largest
    // entry cubed. For example, entries up to 1000 give a cutoff of 1e-3.
    if (std::abs(d) <= 1e-12 * scale * scale * scale)
        return false;
    for (int c = 0; c < 3; ++c) {
        std::array<Row, 3> ac = a;
        for (int r = 0; r < 3; ++r)
            ac[r][c] = b[r];
        // Cramer's rule: unknown c is the determinant with column c replaced by b, divided by the
        // full determinant.
        m[c] = det(ac) / d;
    }
    return true;
}

double Residual(const Model& m, const ViewMatch& v) {
    return v.leftY - (m[0] * v.rightX + m[1] * v.rightY + m[2]);
}

// Least squares over the flagged matches (normal equations; the coordinates are centred, so
// they are well conditioned). False when the flagged matches do not define a model.
bool LeastSquares(const std::vector<ViewMatch>& matches, const std::vector<bool>& use, Model& m) {
    std::array<Row, 3> ata{};
    Row atb{};
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (!use[i])
            continue;
        // Each used match adds row times row-transpose to AᵀA and row times leftY to Aᵀb, forming
        // the normal equations.
        const Row row{matches[i].rightX, matches[i].rightY, 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                ata[r][c] += row[r] * row[c];
            atb[r] += row[r] * matches[i].leftY;
        }
    }
    return Solve3(ata, atb, m);
}

int Flag(const std::vector<ViewMatch>& matches, const Model& m, double threshold, std::vector<bool>& flags) {
    int count = 0;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        flags[i] = std::abs(Residual(m, matches[i])) <= threshold;
        count += flags[i] ? 1 : 0;
    }
    return count;
}

} // namespace

std::optional<VerticalFit> FitVertical(const std::vector<ViewMatch>& matches, double threshold,
                                       std::uint32_t seed, int iterations) {
    const std::size_t n = matches.size();
    if (n < 3)
        return std::nullopt;
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, n - 1);
    Model best{};
    int bestCount = -1;
    std::vector<bool> flags(n);
    for (int i = 0; i < iterations; ++i) {
        const std::size_t a = pick(random), b = pick(random), c = pick(random);
        // Repeated indices would make a singular system. Such draws are skipped, so fewer than
        // `iterations` models may be scored.
        if (a == b || b == c || a == c)
            continue;
        std::array<Row, 3> rows;
        Row ys;
        const std::array<std::size_t, 3> chosen{a, b, c};
        for (int r = 0; r < 3; ++r) {
            rows[r] = {matches[chosen[r]].rightX, matches[chosen[r]].rightY, 1.0};
            ys[r] = matches[chosen[r]].leftY;
        }
        Model m;
        if (!Solve3(rows, ys, m))
            continue;
        const int count = Flag(matches, m, threshold, flags);
        // Strict comparison: on a tie, the first model found is kept.
        if (count > bestCount) {
            bestCount = count;
            best = m;
        }
    }
    // bestCount stays -1 when no triple solved, and stays below 3 when no model had three agreeing
    // matches.
    if (bestCount < 3)
        return std::nullopt;

    // Least squares over the consensus, then again over the matches the better model keeps.
    std::vector<bool> inlier(n);
    Flag(matches, best, threshold, inlier);
    for (int round = 0; round < 10; ++round) {
        Model refined;
        // On failure, the previous model and its inlier flags are kept.
        if (!LeastSquares(matches, inlier, refined))
            break;
        best = refined;
        std::vector<bool> next(n);
        Flag(matches, best, threshold, next);
        if (next == inlier)
            break;
        inlier = std::move(next);
    }

    VerticalFit fit;
    fit.p = best[0];
    fit.q = best[1];
    fit.t = best[2];
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!inlier[i])
            continue;
        const double r = Residual(best, matches[i]);
        sum += r * r;
        ++fit.inliers;
    }
    // `inlier` always holds the flags of `best` at this point, so the RMS matches the returned
    // model.
    fit.rms = fit.inliers > 0 ? std::sqrt(sum / fit.inliers) : 0.0;
    fit.inlier = std::move(inlier);
    return fit;
}
