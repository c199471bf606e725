#pragma once
// Stereo pairs of a made-up scene with known depth and known camera errors, for the alignment's
// tests and benchmark.
//
// The scene is a textured far background with nearer shapes in front of it, each at its own
// distance: a point of a shape at column x of the left view is at column x + d of the right
// view, d growing as the shape comes nearer. The textures are continuous functions of the
// position (sums of smoothly interpolated random lattices at several scales, tinted), so a view
// can be drawn at any turn or scale without resampling anything, and a little per-pixel noise,
// different in the two views, stands for the sensor.
//
// The right view is then spoiled as a camera held by hand spoils it: turned by `rotation`
// radians and scaled by `scale` about the view's centre, then moved down by `shift` pixels.
//
//   left view                      right view (before the camera error)
//   +----------------------+       +----------------------+
//   |   ...background...   |       |   ...background...   |   background: d = near[0]
//   |     +---+            |       |       +---+          |   each shape: its own d
//   |     |   |   (  )     |       |       |   |    (  )  |
//   +----------------------+       +----------------------+

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/Dib.h"

struct CameraError {
    double shift = 0;    // pixels, positive moves the right view down
    double rotation = 0; // radians, positive turns x towards y (clockwise as seen)
    double scale = 1;
};

class StereoScene {
  public:
    // A scene for views of width x height pixels; `seed` chooses its textures and shapes.
    StereoScene(int width, int height, std::uint32_t seed) : width_(width), height_(height), seed_(seed) {
        std::uint32_t s = seed * 2654435761u + 1;
        const auto next = [&s] {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            return (s & 0xFFFFFF) / double(0x1000000);
        };
        // Layer 0 is the background; the shapes follow, farthest first.
        layers_.push_back({Shape::All, 0, 0, 0, 0, 0.004 * width, {next(), next(), next()}});
        const int shapes = 6;
        for (int i = 0; i < shapes; ++i) {
            Layer l;
            l.shape = i % 2 == 0 ? Shape::Box : Shape::Disk;
            l.cx = (0.12 + 0.76 * next()) * width;
            l.cy = (0.12 + 0.76 * next()) * height;
            l.rx = (0.06 + 0.12 * next()) * width;
            l.ry = (0.06 + 0.16 * next()) * height;
            l.depth = (0.008 + 0.025 * (i + 1) / shapes) * width;
            l.tint = {next(), next(), next()};
            layers_.push_back(l);
        }
    }

    int Width() const { return width_; }
    int Height() const { return height_; }

    // The horizontal disparity of the frontmost layer at (x, y) of the left view.
    double DepthAt(double x, double y) const { return layers_[LayerAt(x, y)].depth; }

    // Where the camera error puts a point (x, y) of the right view taken without it.
    void Spoil(const CameraError& e, double x, double y, double& ox, double& oy) const {
        const double cx = width_ / 2.0, cy = height_ / 2.0;
        const double p = e.scale * std::sin(e.rotation), q = e.scale * std::cos(e.rotation);
        ox = cx + q * (x - cx) - p * (y - cy);
        oy = cy + p * (x - cx) + q * (y - cy) + e.shift;
    }

    // A 24-bit side-by-side picture: the left view, then the right view with the camera error.
    // `extraColumn` adds one column that belongs to neither view.
    DibHandle Pair(const CameraError& e, bool extraColumn = false) const {
        DibHandle dib = DibCreate(2 * width_ + (extraColumn ? 1 : 0), height_, 24);
        const BitmapInfoHeader* h = DibHeader(dib);
        const std::int64_t stride = DibRowStride(24, h->width);
        std::uint8_t* pixels = DibPixels(dib.Data());
        const double cx = width_ / 2.0, cy = height_ / 2.0;
        // The inverse of Spoil: from a right-view pixel to where the unspoilt view shows it.
        const double p = std::sin(-e.rotation) / e.scale, q = std::cos(-e.rotation) / e.scale;
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* row = pixels + stride * (height_ - 1 - y);
            for (int x = 0; x < width_; ++x) {
                Shade(x + 0.5, y + 0.5, false, 1, x, y, row + 3 * x);
                const double vx = x + 0.5 - cx, vy = y + 0.5 - e.shift - cy;
                Shade(cx + q * vx - p * vy, cy + p * vx + q * vy, true, 2, x, y, row + 3 * (width_ + x));
            }
        }
        return dib;
    }

    // The pair as an alignment should make it from any Pair: both views without the camera
    // error, cut to the rectangle at (cropX, cropY) of `shareX` times the view's width and
    // `shareY` times its height, and brought back to the view's size.
    DibHandle IdealCrop(double cropX, double cropY, double shareX, double shareY) const {
        DibHandle dib = DibCreate(2 * width_, height_, 24);
        const std::int64_t stride = DibRowStride(24, 2 * width_);
        std::uint8_t* pixels = DibPixels(dib.Data());
        for (int y = 0; y < height_; ++y) {
            std::uint8_t* row = pixels + stride * (height_ - 1 - y);
            const double sy = cropY + shareY * (y + 0.5);
            for (int x = 0; x < width_; ++x) {
                const double sx = cropX + shareX * (x + 0.5);
                Shade(sx, sy, false, 3, x, y, row + 3 * x);
                Shade(sx, sy, true, 4, x, y, row + 3 * (width_ + x));
            }
        }
        return dib;
    }

    // A pair without features: both views one smooth gradient.
    static DibHandle Featureless(int width, int height) {
        DibHandle dib = DibCreate(2 * width, height, 24);
        const std::int64_t stride = DibRowStride(24, 2 * width);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 2 * width; ++x) {
                std::uint8_t* px = DibPixels(dib.Data()) + stride * y + 3 * x;
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(60 + 100 * y / height);
            }
        return dib;
    }

  private:
    enum class Shape { All, Box, Disk };
    struct Layer {
        Shape shape = Shape::All;
        double cx = 0, cy = 0, rx = 0, ry = 0;
        double depth = 0;
        std::array<double, 3> tint{};
    };

    bool Inside(const Layer& l, double x, double y) const {
        switch (l.shape) {
        case Shape::All:
            return true;
        case Shape::Box:
            return std::abs(x - l.cx) < l.rx && std::abs(y - l.cy) < l.ry;
        case Shape::Disk: {
            const double dx = (x - l.cx) / l.rx, dy = (y - l.cy) / l.ry;
            return dx * dx + dy * dy < 1;
        }
        }
        return false;
    }

    std::size_t LayerAt(double x, double y) const {
        for (std::size_t i = layers_.size(); i-- > 1;)
            if (Inside(layers_[i], x, y))
                return i;
        return 0;
    }

    static std::uint32_t Hash(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        std::uint32_t h = a * 0x8da6b343u ^ b * 0xd8163841u ^ c * 0xcb1ab31fu;
        h ^= h >> 15;
        h *= 0x2c1b3c6du;
        h ^= h >> 12;
        h *= 0x297a2d39u;
        h ^= h >> 15;
        return h;
    }

    // Smoothly interpolated random values on a lattice of the given period, in [0, 1].
    double Lattice(double x, double y, double period, std::uint32_t salt) const {
        const double fx = x / period, fy = y / period;
        const double ix = std::floor(fx), iy = std::floor(fy);
        const double tx = fx - ix, ty = fy - iy;
        const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
        const auto at = [&](double ax, double ay) {
            return (Hash(static_cast<std::uint32_t>(static_cast<std::int64_t>(ax) + 100000),
                         static_cast<std::uint32_t>(static_cast<std::int64_t>(ay) + 100000), salt) &
                    0xFFFF) /
                   65535.0;
        };
        const double a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
        return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
    }

    // The colour of the scene at (x, y) of a view (the right view sees each layer moved right
    // by its depth); plus the view's own noise at pixel (px, py).
    void Shade(double x, double y, bool right, std::uint32_t view, int px, int py, std::uint8_t* bgr) const {
        std::size_t index = 0;
        for (std::size_t i = layers_.size(); i-- > 0;) {
            if (Inside(layers_[i], right ? x - layers_[i].depth : x, y)) {
                index = i;
                break;
            }
        }
        const Layer& l = layers_[index];
        const double sx = right ? x - l.depth : x;
        // Detail at scales from a fiftieth of the view's width down to a few pixels.
        const double unit = width_ / 50.0;
        const std::uint32_t salt = seed_ * 16 + static_cast<std::uint32_t>(index);
        double texture = 0.45 * Lattice(sx, y, unit, salt) + 0.3 * Lattice(sx, y, unit / 2.7, salt + 101) +
                         0.25 * Lattice(sx, y, unit / 7.3, salt + 202);
        texture = texture * 1.6 - 0.3;
        const double noise =
            (Hash(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py), view) & 0xFF) / 255.0 - 0.5;
        for (int c = 0; c < 3; ++c) {
            const double v = 40 + 190 * texture * (0.5 + 0.5 * l.tint[2 - c]) + 6 * noise;
            bgr[c] = static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
        }
    }

    int width_, height_;
    std::uint32_t seed_;
    std::vector<Layer> layers_;
};
