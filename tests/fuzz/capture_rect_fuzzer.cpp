// Feeds arbitrary text to the stored capture rectangle parser and checks what it promises, not
// only that it survives: the coordinates come out exactly as a plain strtok + strtoll reading
// clamped to the int range would give them, coordinates without a piece keep their value, and
// the stored form of any rectangle reads back to the same rectangle.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/CaptureRect.h"

namespace {

// The reference reading: split at commas dropping empty pieces, then convert each piece with
// strtoll (which skips the same blanks, takes the same sign and saturates instead of
// overflowing) and clamp to int. strtoll stops at an embedded zero byte just as a non-digit
// stops the parser, so pieces may hold any bytes.
std::vector<int> ReferencePieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::string current;
    for (const char c : text) {
        if (c != ',') {
            current += c;
        } else if (!current.empty()) {
            pieces.push_back(current);
            current.clear();
        }
    }
    if (!current.empty())
        pieces.push_back(current);
    std::vector<int> values;
    for (const std::string& piece : pieces) {
        const long long v = std::strtoll(piece.c_str(), nullptr, 10);
        values.push_back(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v));
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Distinct values, so that a piece written to the wrong coordinate shows.
    const CaptureRect before{-11, 22, -33, 44};
    CaptureRect rect = before;
    ParseCaptureRect(text, rect);

    const std::vector<int> pieces = ReferencePieces(text);
    const int expected[] = {before.left, before.top, before.right, before.bottom};
    const int got[] = {rect.left, rect.top, rect.right, rect.bottom};
    for (std::size_t i = 0; i < 4; ++i) {
        const int want = i < pieces.size() ? pieces[i] : expected[i];
        if (got[i] != want) {
            std::fprintf(stderr, "coordinate %zu: parsed %d, expected %d\n", i, got[i], want);
            std::abort();
        }
    }

    // The stored form is "%d,%d,%d,%d" and reads back unchanged into any rectangle.
    char printed[64];
    std::snprintf(printed, sizeof printed, "%d,%d,%d,%d", rect.left, rect.top, rect.right, rect.bottom);
    const std::string stored = FormatCaptureRect(rect);
    CaptureRect back{7, 7, 7, 7};
    ParseCaptureRect(stored, back);
    if (stored != printed || !(back == rect)) {
        std::fprintf(stderr, "stored form \"%s\" (expected \"%s\") does not read back\n", stored.c_str(),
                     printed);
        std::abort();
    }

    // Any stored numbers must be safe to measure and move: the sanitizers catch an overflow.
    const std::int64_t width = std::int64_t{rect.right} - rect.left;
    if (rect.Width() != (width > INT_MAX ? INT_MAX : width < INT_MIN ? INT_MIN : width))
        std::abort();
    rect.Offset(rect.right, rect.bottom);
    rect.MoveTo(rect.left, rect.bottom);
    rect.SetSize(rect.Width(), rect.Height());
    return 0;
}
