#pragma once
// The option scanner of the command-line programs (tessaplume-build, tessaplume-record): each
// program lists its options in a table, the scanner reads the arguments against it.
//
//   -o VALUE   --output VALUE   --output=VALUE   an option with a value
//   --strict                                     an option without one
//   --                                           every later argument is an operand
//   name   -                                     operands: "-" alone and whatever does not
//                                                start with '-'
//
// Short options are never bundled ("-vq" is unknown) and only long options take "=value". The
// refusals name the option as it was written:
//   "option --rate needs a value", "option --strict takes no value", "unknown option -x",
//   "invalid value '31' for -r (1 to 30)".

#include <charconv>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/Result.h"

struct CommandOption {
    const char* shortName; // "-o", or null
    const char* longName;  // "--output"
    // What a valid value looks like, for the refusal ("1 to 30"); null for an option that takes
    // no value.
    const char* validValue;
    // Applies the option (with "" for one without a value); false when the value is not valid.
    std::function<bool(const std::string& value)> apply;
};

// Reads argv[1..argc-1] against `options`, handing each operand to `operand` in order, between
// the options given before and after it. Stops at the first refusal.
Result<void> ScanCommandLine(int argc, const char* const* argv, std::span<const CommandOption> options,
                             const std::function<void(const std::string& operand)>& operand);

// A whole decimal number within [low, high]; nothing else is accepted on a command line.
template <typename T> bool ReadBoundedNumber(std::string_view text, T low, T high, T& value) {
    T parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || parsed < low ||
        parsed > high)
        return false;
    value = parsed;
    return true;
}
