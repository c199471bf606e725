/*
 * Expands a frame-name pattern without printf. ExpandPattern walks the pattern, turns "%%" into
 * "%", and hands the first conversion that ParseConversion accepts to a callback; every other
 * character is copied. FormatFrameNumber formats the number with FormatInteger, PatternHasNumber
 * only notes that a conversion was seen, and PatternWithoutNumber drops it, so all three agree on
 * what counts as a conversion.
 */
#include "capture/FrameName.h"

#include <cstdint>

namespace {

// Holds the parsed flags, width, precision (-1 when none is given) and type of one conversion.
struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;
    char type = 'd';
};

// Reads a conversion that starts just after a '%' at `pos`; on success `pos` ends after it.
bool ParseConversion(const std::string& p, std::size_t& pos, Conversion& c) {
    std::size_t i = pos;
    for (; i < p.size(); ++i) {
        const char f = p[i];
        if (f == '-')
            c.left = true;
        else if (f == '+')
            c.plus = true;
        else if (f == ' ')
            c.space = true;
        else if (f == '0')
            c.zero = true;
        else if (f == '#')
            c.alternate = true;
        else
            break;
    }
    auto readNumber = [&](int& out) {
        int value = 0;
        for (; i < p.size() && p[i] >= '0' && p[i] <= '9'; ++i) {
            value = value * 10 + (p[i] - '0');
            // Checking after every digit keeps the int from overflowing; a width such as 256
            // rejects the whole conversion, which is then copied literally.
            if (value > kMaxFieldWidth)
                return false;
        }
        out = value;
        return true;
    };
    if (!readNumber(c.width))
        return false;
    if (i < p.size() && p[i] == '.') {
        ++i;
        if (!readNumber(c.precision))
            return false;
    }
    // A conversion cut off by the end of the pattern, as in "Frame-%04", is no conversion.
    if (i >= p.size())
        return false;
    const char t = p[i];
    if (t != 'd' && t != 'i' && t != 'u' && t != 'x' && t != 'X' && t != 'o')
        return false;
    c.type = t;
    pos = i + 1;
    return true;
}

std::string FormatInteger(const Conversion& c, int number) {
    const bool isSigned = c.type == 'd' || c.type == 'i';
    // Unsigned conversions read the int's bits as unsigned, as printf does.
    std::uint64_t magnitude =
        isSigned ? (number < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(number))
                               : static_cast<std::uint64_t>(number))
                 : static_cast<std::uint32_t>(number);
    const unsigned base = c.type == 'o' ? 8 : (c.type == 'x' || c.type == 'X') ? 16 : 10;
    const char* digitsOf = c.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    std::string digits;
    // The value 0 yields no digits here; the minimum digit count below supplies its "0".
    for (std::uint64_t v = magnitude; v != 0; v /= base)
        digits.insert(digits.begin(), digitsOf[v % base]);
    // Precision is the minimum digit count; precision 0 with the value 0 prints no digits.
    const int minDigits = c.precision < 0 ? 1 : c.precision;
    if (static_cast<int>(digits.size()) < minDigits)
        digits.insert(0, minDigits - digits.size(), '0');

    std::string prefix;
    if (isSigned) {
        if (number < 0)
            prefix = "-";
        else if (c.plus)
            prefix = "+";
        else if (c.space)
            prefix = " ";
    } else if (c.alternate) {
        // With '#', octal gets a leading 0 unless its digits already start with one; hex gets 0x
        // or 0X only for a nonzero value, as printf does.
        if (base == 8 && (digits.empty() || digits[0] != '0'))
            digits.insert(digits.begin(), '0');
        else if (base == 16 && magnitude != 0)
            prefix = c.type == 'X' ? "0X" : "0x";
    }

    const int length = static_cast<int>(prefix.size() + digits.size());
    if (length >= c.width)
        return prefix + digits;
    const std::size_t pad = static_cast<std::size_t>(c.width - length);
    if (c.left)
        return prefix + digits + std::string(pad, ' ');
    // Zero padding applies only without a precision and goes after the sign: "%05d" of -42 gives
    // "-0042".
    if (c.zero && c.precision < 0)
        return prefix + std::string(pad, '0') + digits;
    return std::string(pad, ' ') + prefix + digits;
}

// Copies the pattern, handing the one number conversion (if any) to `convert`.
template <typename Convert> std::string ExpandPattern(const std::string& pattern, Convert convert) {
    std::string out;
    bool converted = false;
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '%') {
            out += pattern[i++];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        std::size_t pos = i + 1;
        Conversion c;
        // Once one conversion is used, later ones take the else branch and their '%' is copied as
        // text, as is any '%' that starts no valid conversion.
        if (!converted && ParseConversion(pattern, pos, c)) {
            out += convert(c);
            converted = true;
            i = pos;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

} // namespace

std::string FormatFrameNumber(const std::string& pattern, int number) {
    return ExpandPattern(pattern, [number](const Conversion& c) { return FormatInteger(c, number); });
}

bool PatternHasNumber(const std::string& pattern) {
    bool found = false;
    ExpandPattern(pattern, [&found](const Conversion&) {
        found = true;
        return std::string();
    });
    return found;
}

std::string PatternWithoutNumber(const std::string& pattern) {
    return ExpandPattern(pattern, [](const Conversion&) { return std::string(); });
}

std::string FrameFileName(const std::string& folder, const std::string& pattern, int number) {
    std::string name = folder;
    if (name.empty() || name.back() != '/')
        name += '/';
    return name + FormatFrameNumber(pattern, number);
}

std::string PatternWithExtension(const std::string& pattern, const std::string& extension) {
    const std::size_t dot = pattern.rfind('.');
    // A '/' or '%' after the last dot means the dot belongs to a folder name or comes before the
    // number, so the extension is appended instead of replacing anything.
    if (dot == std::string::npos || pattern.find_first_of("/%", dot) != std::string::npos)
        return pattern + extension;
    return pattern.substr(0, dot) + extension;
}
