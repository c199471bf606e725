#pragma once
// A video file is written beside the file it is meant to become, under a temporary name, and put
// in place only once it is complete: a build that fails or is killed never leaves a cut-off video
// under the output's name, and never replaces a good one with it.

#include <string>

#include "base/Result.h"

// The temporary file made for an output path.
struct PartialFile {
    int fd = -1;           // open for writing; the caller owns it and closes it
    std::string target;    // the file to replace: the output path, or what a symbolic link there points to
    std::string temporary; // "<target>.partial", or "<target>.partial-N" when that name is taken
};

// Creates the temporary file for `path`, empty and under a name no other file has (the leftover
// of a killed build is never overwritten). A symbolic link at `path` is followed, since putting
// the finished file in place by renaming would replace the link itself. An Error, with the
// system's error number, when `path` is empty, names something other than a regular file (a
// device or a pipe would be swapped for a plain file), or the temporary file cannot be created.
Result<PartialFile> CreatePartialFile(const char* path);
