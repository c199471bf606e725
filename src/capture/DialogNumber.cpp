/*
 * Parses a dialog field as a 32-bit unsigned number in one scan: skip blanks, refuse a leading
 * minus, accept an optional plus, read digits, skip trailing blanks, then require the end of the
 * text.
 */
#include "capture/DialogNumber.h"

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
} // namespace

DialogNumberResult ParseDialogNumber(const std::string& full, std::uint32_t& value) {
    // Characters past the 31st are never looked at, so anything there cannot make the field
    // invalid.
    const std::string text = full.substr(0, 31);
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i < text.size() && text[i] == '-')
        return DialogNumberResult::NotPositiveInteger;
    // "+0" reads as 0 but does not start with the digit 0.
    const bool startsWithZero = i < text.size() && text[i] == '0';
    if (i < text.size() && text[i] == '+')
        ++i;
    std::uint64_t number = 0;
    std::size_t digits = 0;
    bool tooLarge = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        // Accumulation stops once the value passes UINT32_MAX, so later digits cannot grow it
        // further.
        if (!tooLarge)
            number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
        tooLarge = tooLarge || number > UINT32_MAX;
    }
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i != text.size() || digits == 0 || (number == 0 && !startsWithZero))
        return DialogNumberResult::NotPositiveInteger;
    if (tooLarge)
        return DialogNumberResult::TooLarge;
    value = static_cast<std::uint32_t>(number);
    return DialogNumberResult::Ok;
}
