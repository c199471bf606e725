/*
 * Converts a capture rectangle to and from its stored text. Parsing splits on commas and reads
 * each non-empty piece with a clamping atoi-like reader; formatting joins the four coordinates
 * with commas, and that text parses back to the same rectangle.
 */
#include "capture/CaptureRect.h"

#include <climits>
#include <cstdint>

namespace {

// atoi without its undefined overflow: values beyond the int range are clamped.
int ReadInt(const std::string& piece) {
    std::size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || (piece[i] >= '\t' && piece[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-'))
        negative = piece[i++] == '-';
    std::int64_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        value = value * 10 + (piece[i] - '0');
        // Capping at INT_MAX + 1 keeps the int64 from overflowing on long digit runs and still
        // lets "-2147483648" read exactly; "-9999999999" ends as INT_MIN, "9999999999" as INT_MAX.
        if (value > static_cast<std::int64_t>(INT_MAX) + 1)
            value = static_cast<std::int64_t>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

} // namespace

void ParseCaptureRect(const std::string& text, CaptureRect& rect) {
    int* const fields[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    std::size_t next = 0;
    std::size_t pos = 0;
    while (next < 4 && pos < text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string::npos)
            comma = text.size();
        // Empty pieces fill no field, so "1,,2" sets left to 1 and top to 2.
        if (comma > pos)
            *fields[next++] = ReadInt(text.substr(pos, comma - pos));
        pos = comma + 1;
    }
}

std::string FormatCaptureRect(const CaptureRect& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) +
           "," + std::to_string(rect.bottom);
}
