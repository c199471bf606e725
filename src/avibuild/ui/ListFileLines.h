#pragma once
// Reading a list file for "Add list...": every line as it stands, nothing interpreted.

#include <string>
#include <vector>

// Appends each line of the file to `lines`, without its line end ("\n" or "\r\n"): picture
// paths, commands, comments and empty lines alike. A last line without a line end counts; a
// file that ends in a line end has no empty line after it. On failure `lines` is unchanged,
// `error` holds the reason (the system's text) and the result is false.
bool ReadListFileLines(const std::string& path, std::vector<std::string>& lines, std::string& error);
