#pragma once
// A screen held in memory: a stand-in GrabSource for recording without a display. It is a
// 32-bit B G R X picture, top row first; tests paint into it between grabs.

#include <cstdint>
#include <vector>

#include "capture/GrabSource.h"

class SyntheticScreen : public GrabSource {
  public:
    SyntheticScreen(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Colours are 0xRRGGBB.
    void Fill(std::uint32_t rgb);
    void SetPixel(int x, int y, std::uint32_t rgb);
    std::uint32_t Pixel(int x, int y) const;

    // A rectangle wholly on the screen is handed out in place, without a copy; one that crosses
    // the edge is composed into a buffer of its own with black outside the screen.
    Result<const ScreenBitmap*> Grab(const CaptureRect& rect) override;
    bool ScreenSize(int& width, int& height) const override {
        width = width_;
        height = height_;
        return true;
    }

  private:
    int width_;
    int height_;
    std::vector<std::uint32_t> pixels_;
    std::vector<std::uint32_t> clipped_;
    ScreenBitmap bitmap_;
};
