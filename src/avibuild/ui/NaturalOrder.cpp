#include "avibuild/ui/NaturalOrder.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares the digit runs starting at a[i] and b[j] by value, however long they are, and moves
// both positions past their runs. Returns <0, 0 or >0.
int CompareDigitRuns(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) {
    while (i < a.size() && a[i] == '0' && i + 1 < a.size() && IsDigit(a[i + 1]))
        ++i;
    while (j < b.size() && b[j] == '0' && j + 1 < b.size() && IsDigit(b[j + 1]))
        ++j;
    std::size_t endA = i;
    while (endA < a.size() && IsDigit(a[endA]))
        ++endA;
    std::size_t endB = j;
    while (endB < b.size() && IsDigit(b[endB]))
        ++endB;
    // Without leading zeros, a longer run is a larger number.
    int result = 0;
    if (endA - i != endB - j) {
        result = endA - i < endB - j ? -1 : 1;
    } else {
        result = a.substr(i, endA - i).compare(b.substr(j, endB - j));
    }
    i = endA;
    j = endB;
    return result;
}

} // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            int c = CompareDigitRuns(a, i, b, j);
            if (c != 0)
                return c < 0;
            continue;
        }
        char ca = Lower(a[i]);
        char cb = Lower(b[j]);
        if (ca != cb)
            return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size(); // the shorter remainder (a prefix) comes first
    return a < b;
}
