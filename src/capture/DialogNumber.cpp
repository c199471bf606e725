#include "capture/DialogNumber.h"

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
} // namespace

DialogNumberResult ParseDialogNumber(const std::string& full, std::uint32_t& value) {
    const std::string text = full.substr(0, 31);
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i < text.size() && text[i] == '-')
        return DialogNumberResult::NotPositiveInteger;
    if (i < text.size() && text[i] == '+')
        ++i;
    const bool startsWithZero = i < text.size() && text[i] == '0';
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (number > UINT32_MAX)
            return DialogNumberResult::NotPositiveInteger;
    }
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i != text.size() || digits == 0 || (number == 0 && !startsWithZero))
        return DialogNumberResult::NotPositiveInteger;
    value = static_cast<std::uint32_t>(number);
    return DialogNumberResult::Ok;
}
