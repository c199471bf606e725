#include "avibuild/ListText.h"

#include <climits>
#include <cstdint>

namespace {
// The characters isspace() accepts in the "C" locale; spelled out so that no locale and no
// signed char can change what a list line means.
bool IsListSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
} // namespace

int ReadListNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsListSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a magnitude and stop growing once it is past every int, so a line of a
    // million digits costs one pass and cannot overflow.
    const std::int64_t limit = static_cast<std::int64_t>(INT_MAX) + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= limit)
            value = value * 10 + (text[i] - '0');
    }
    if (negative)
        return value >= limit ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::vector<std::string_view> SplitListFields(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        start = text.find_first_not_of(separators, start);
        if (start == std::string_view::npos)
            break;
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        fields.push_back(text.substr(start, end - start));
        start = end;
    }
    return fields;
}
