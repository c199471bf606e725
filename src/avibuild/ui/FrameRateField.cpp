/*
 * Parses the frame-rate field by hand, one character at a time, so that blanks, a sign and
 * overlong numbers are each judged by the rules here rather than by a library conversion.
 */
#include "avibuild/ui/FrameRateField.h"

#include <cstdint>

FrameRateResult ParseFrameRate(const std::string& text) {
    FrameRateResult result;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::size_t digitsStart = i;
    std::int64_t magnitude = 0;
    bool huge = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Past 10^12, further digits only set huge, so the 64-bit magnitude cannot overflow.
        // "99999999999999" is refused by the range message instead of wrapping.
        if (magnitude > 1'000'000'000'000)
            huge = true;
        else
            magnitude = magnitude * 10 + (text[i] - '0');
        ++i;
    }
    std::size_t digitsEnd = i;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // No digits at all ("", "-") or anything left after the trailing blanks ("2 5", "3x") is not
    // an integer.
    if (digitsStart == digitsEnd || i != text.size()) {
        result.message = "Please enter an integer.";
        return result;
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    if (huge || value < kMinFrameRate || value > kMaxFrameRate) {
        result.message = "Please enter an integer between " + std::to_string(kMinFrameRate) + " and " +
                         std::to_string(kMaxFrameRate) + ".";
        return result;
    }
    result.accepted = true;
    result.value = static_cast<int>(value);
    return result;
}
