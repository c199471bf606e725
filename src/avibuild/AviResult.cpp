/*
 * Turns an AviResult code into its user-facing text by indexing a table directly, so the table's
 * order must match the enum's values.
 */
#include "avibuild/AviResult.h"

#include <array>

namespace {

// Indexed by the code.
constexpr std::array<const char*, 8> kTexts{
    "success",
    "the file could not be created",
    "writing the file failed",
    "no video stream",
    "the frame's format differs from the stream's",
    "the compressor failed",
    "invalid frame",
    "the file is too large",
};

} // namespace

// Any code outside 0..7, such as -1 or 8, gets "unknown error" instead of reading past the table.
const char* AviResultText(int result) {
    if (result < 0 || result >= static_cast<int>(kTexts.size()))
        return "unknown error";
    return kTexts[static_cast<std::size_t>(result)];
}
