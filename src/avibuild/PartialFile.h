#pragma once
// The temporary file a video is written to before it is put in place. Every writer of videos
// (the AVI file, the libavformat containers) keeps the same rules, so that a failed build never
// replaces a good file with a cut-off one and a build that is killed leaves its frames behind:
//
//   out.mp4           the target: untouched until the finished video is renamed over it
//   out.mp4.partial   the video while it is written (".partial-2" ... when that name is taken,
//                     so that the leftover of a killed build is never overwritten)

#include <string>

#include "base/Result.h"

struct PartialFile {
    int fd = -1;           // open for writing; the caller closes it
    std::string target;    // the file to replace: the path, or what a symbolic link there names
    std::string temporary; // the name the video is written under
};

// Creates the temporary file for `path`. An Error ("the file could not be created", with the
// system's error number) when the path is empty, names something other than a regular file (a
// device or a pipe would be swapped for a plain file), or no temporary file can be made.
Result<PartialFile> CreatePartialFile(const std::string& path);
