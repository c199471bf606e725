#include "image/ColorMatrix.h"

#include <algorithm>
#include <cmath>

namespace {

using Matrix = float[4][4];

// M <- M . S, each entry summed in extended precision in the order [3], [0], [1], [2] and then
// stored in single precision, so that the result does not depend on the arithmetic unit.
void Multiply(Matrix& m, const Matrix& s) {
    float out[4][4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            long double sum = static_cast<long double>(m[y][3]) * s[3][x];
            sum += static_cast<long double>(m[y][0]) * s[0][x];
            sum += static_cast<long double>(m[y][1]) * s[1][x];
            sum += static_cast<long double>(m[y][2]) * s[2][x];
            out[y][x] = static_cast<float>(sum);
        }
    std::copy(&out[0][0], &out[0][0] + 16, &m[0][0]);
}

void Identity(Matrix& m) {
    std::fill(&m[0][0], &m[0][0] + 16, 0.0f);
    for (int i = 0; i < 4; ++i)
        m[i][i] = 1.0f;
}

void ApplyScale(Matrix& m, float r, float g, float b) {
    Matrix s;
    Identity(s);
    s[0][0] = r;
    s[1][1] = g;
    s[2][2] = b;
    Multiply(m, s);
}

void ApplySaturate(Matrix& m, float sat) {
    // Luminance weights: grey (equal channels) stays grey whatever the saturation.
    const float weights[3] = {0.3086f, 0.6094f, 0.0820f};
    const long double t = 1.0L - sat;
    Matrix s;
    Identity(s);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const long double share = t * weights[row];
            s[row][col] = static_cast<float>(row == col ? share + sat : share);
        }
    Multiply(m, s);
}

void RotX(Matrix& m, float sn, float cs) {
    Matrix r;
    Identity(r);
    r[1][1] = cs;
    r[1][2] = sn;
    r[2][1] = -sn;
    r[2][2] = cs;
    Multiply(m, r);
}

void RotY(Matrix& m, float sn, float cs) {
    Matrix r;
    Identity(r);
    r[0][0] = cs;
    r[0][2] = -sn;
    r[2][0] = sn;
    r[2][2] = cs;
    Multiply(m, r);
}

void RotZ(Matrix& m, float sn, float cs) {
    Matrix r;
    Identity(r);
    r[0][0] = cs;
    r[0][1] = sn;
    r[1][0] = -sn;
    r[1][1] = cs;
    Multiply(m, r);
}

// Rotates hues about the grey axis: the grey axis is turned onto z, rotated about it, and
// turned back.
void RotateHue(Matrix& m, float degrees) {
    const float sqrt2 = static_cast<float>(std::sqrt(2.0L));
    const float a = static_cast<float>(1.0L / std::sqrt(2.0L));
    RotX(m, a, a);
    const long double sqrt3 = std::sqrt(3.0L);
    const float ys = static_cast<float>(-1.0L / sqrt3);
    const float yc = static_cast<float>(sqrt2 / sqrt3);
    RotY(m, ys, yc);
    // 3.1415926 / 180, the constant the stored colour matrices were made with.
    const long double radians = degrees * 0.017453292222222222L;
    RotZ(m, static_cast<float>(std::sin(radians)), static_cast<float>(std::cos(radians)));
    RotY(m, -ys, yc);
    RotX(m, -a, a);
}

} // namespace

void BuildColorMatrix(ColorMatrix& cm) {
    const float s1 = static_cast<float>(cm.scale * 0.01L + 1.0L);
    const float s2 = static_cast<float>(cm.saturation * 0.01L + 1.0L);
    Matrix& m = cm.matrix;
    Identity(m);
    ApplyScale(m, s1, s1, s1);
    ApplySaturate(m, s2);
    RotateHue(m, static_cast<float>(cm.hueAngle));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            cm.fixedMatrix[y][x] = static_cast<std::int32_t>(m[y][x] * 65536.0);
}

void ApplyColorMatrix(const ColorMatrix& cm, std::uint8_t* bgr) {
    const auto& f = cm.fixedMatrix;
    const std::int64_t r = bgr[2], g = bgr[1], b = bgr[0];
    // 64-bit sums: a large scale must clamp, not wrap around.
    auto channel = [&](int out) {
        const std::int64_t v = (f[0][out] * r + f[1][out] * g + f[2][out] * b) / 65536;
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
    };
    const std::uint8_t red = channel(0), green = channel(1), blue = channel(2);
    bgr[0] = blue;
    bgr[1] = green;
    bgr[2] = red;
}

const ColorMatrix& AnaglyphColorMatrix() {
    static const ColorMatrix matrix = [] {
        ColorMatrix m;
        m.saturation = -40;
        BuildColorMatrix(m);
        return m;
    }();
    return matrix;
}
