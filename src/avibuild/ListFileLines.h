#pragma once
// Reading a list file ("Add list..." in the dialog, list inputs of tessaplume-build): every line
// as it stands, nothing interpreted.

#include <cstddef>
#include <string>
#include <vector>

#include "base/Result.h"

// No list line is anywhere near this long; a file whose line goes on past it (a device such as
// /dev/zero, a picture named by mistake) is refused instead of being read into memory whole.
inline constexpr std::size_t kMaxListLineBytes = std::size_t(1) << 20;

// Each line of the file, without its line end ("\n" or "\r\n"): picture paths, commands,
// comments and empty lines alike. A last line without a line end counts; a file that ends in a
// line end has no empty line after it. The error's message is the reason: the system's text, or
// "line N is longer than 1 MiB".
Result<std::vector<std::string>> ReadListFileLines(const std::string& path);
