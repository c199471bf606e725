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
    // Moves and size changes keep the rectangle's size: at the edge of the int range the
    // rectangle stops (or, for a new size, steps back) rather than shrinking to nothing.
    int Width() const { return Clamp(std::int64_t{right} - left); }
    int Height() const { return Clamp(std::int64_t{bottom} - top); }
    void Offset(int dx, int dy) {
        Shift(left, right, dx, std::int64_t{right} - left);
        Shift(top, bottom, dy, std::int64_t{bottom} - top);
    }
    // Keeps the size, puts the top-left corner at x, y.
    void MoveTo(int x, int y) { Offset(Clamp(std::int64_t{x} - left), Clamp(std::int64_t{y} - top)); }
    // Keeps the top-left corner where the new size leaves room for it within the int range.
    void SetSize(int width, int height) {
        Shift(left, right, 0, width);
        Shift(top, bottom, 0, height);
    }
    static int Clamp(std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
    }
    bool operator==(const CaptureRect&) const = default;

  private:
    // Sets [start, end] to [start + d, start + d + span], with the start moved as little as
    // needed to keep both ends in the int range.
    static void Shift(int& start, int& end, std::int64_t d, std::int64_t span) {
        const std::int64_t lo = std::int64_t{INT_MIN} - std::min<std::int64_t>(span, 0);
        const std::int64_t hi = std::int64_t{INT_MAX} - std::max<std::int64_t>(span, 0);
        const std::int64_t s = lo <= hi ? std::clamp<std::int64_t>(std::int64_t{start} + d, lo, hi) : lo;
        start = Clamp(s);
        end = Clamp(s + span);
    }
};

// Reads up to four comma-separated numbers into left, top, right and bottom, in that order.
// Empty pieces are skipped (",,5" is the single piece "5"); each piece is read like atoi
// (leading blanks, optional sign, digits up to the first non-digit, 0 without digits, clamped
// to the int range); a coordinate without a piece keeps its value.
void ParseCaptureRect(const std::string& text, CaptureRect& rect);

// "left,top,right,bottom" in decimal.
std::string FormatCaptureRect(const CaptureRect& rect);
