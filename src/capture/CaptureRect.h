#pragma once
// The capture rectangle in screen pixels and its stored text form.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

struct CaptureRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    // Stored rectangles may hold any numbers, so the arithmetic saturates instead of overflowing.
    int Width() const { return Clamp(std::int64_t{right} - left); }
    int Height() const { return Clamp(std::int64_t{bottom} - top); }
    void Offset(int dx, int dy) {
        left = Clamp(std::int64_t{left} + dx);
        right = Clamp(std::int64_t{right} + dx);
        top = Clamp(std::int64_t{top} + dy);
        bottom = Clamp(std::int64_t{bottom} + dy);
    }
    // Keeps the size, puts the top-left corner at x, y.
    void MoveTo(int x, int y) { Offset(Clamp(std::int64_t{x} - left), Clamp(std::int64_t{y} - top)); }
    // Keeps the top-left corner.
    void SetSize(int width, int height) {
        right = Clamp(std::int64_t{left} + width);
        bottom = Clamp(std::int64_t{top} + height);
    }
    static int Clamp(std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
    }
    bool operator==(const CaptureRect&) const = default;
};

// Reads up to four comma-separated numbers into left, top, right and bottom, in that order.
// Empty pieces are skipped (",,5" is the single piece "5"); each piece is read like atoi
// (leading blanks, optional sign, digits up to the first non-digit, 0 without digits, clamped
// to the int range); a coordinate without a piece keeps its value.
void ParseCaptureRect(const std::string& text, CaptureRect& rect);

// "left,top,right,bottom" in decimal.
std::string FormatCaptureRect(const CaptureRect& rect);
