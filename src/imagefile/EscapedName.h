#pragma once
// File names as messages on standard error show them. Names come from list files and
// may hold any byte; printed raw, control characters would reach the terminal and act there.

#include <string>

// `name` with every byte that is not printable text written as an escape: "\n", "\r", "\t",
// "\\" for a backslash, "\xNN" for other control characters (C0, DEL, the C1 range) and for
// bytes that are not part of valid UTF-8. Printable ASCII and valid UTF-8 text stay as they are.
std::string EscapedName(const std::string& name);
