/*
 * Writes the options as space-separated key=value words and reads them back; reading keeps
 * defaults for absent keys, clamps numbers, and refuses the whole line on any malformed word.
 */
#include "avibuild/CompressionOptions.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace {

// True only when the whole text is one decimal int: empty text, "12x" or a value beyond int's
// range fails.
bool ParseInt(std::string_view text, int& value) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end;
}

} // namespace

std::string CompressionOptionsToString(const CompressionOptions& o) {
    std::ostringstream s;
    s << "codec=" << o.codec << " quality=" << o.quality << " key=" << o.keyInterval
      << " kbps=" << o.dataRateKbps;
    return s.str();
}

std::optional<CompressionOptions> CompressionOptionsFromString(std::string_view text) {
    CompressionOptions o;
    bool sawCodec = false;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // Runs of spaces, or a leading or trailing one, leave empty words, which are passed over.
        if (word.empty())
            continue;
        const std::size_t eq = word.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = word.substr(0, eq);
        const std::string_view value = word.substr(eq + 1);
        int number = 0;
        if (key == "codec") {
            if (value.empty())
                return std::nullopt;
            o.codec = std::string(value);
            sawCodec = true;
        } else if (!ParseInt(value, number)) {
            return std::nullopt;
        } else if (key == "quality") {
            // For example, quality=150 becomes 100 and quality=-5 becomes 0.
            o.quality = std::clamp(number, 0, 100);
        } else if (key == "key") {
            o.keyInterval = std::max(number, 0);
        } else if (key == "kbps") {
            o.dataRateKbps = std::max(number, 0);
        }
        // Unknown keys are skipped, so a later version's settings still load.
    }
    // A line without a codec word is refused, even if its other words parse.
    if (!sawCodec)
        return std::nullopt;
    return o;
}
