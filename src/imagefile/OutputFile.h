#pragma once
// Creating a picture file and finishing it so that a failed write is noticed and leaves nothing
// half-written behind.

#include <string>

#include "imagefile/ByteSource.h"

// The file created (or truncated) for binary writing, or null.
FilePtr CreateFileForWriting(const std::string& path);

// Flushes and closes the file. True when every byte reached it; otherwise the file is removed
// (see DiscardFile) and the result is false.
bool FinishFile(FilePtr file, const std::string& path);

// Closes the file and removes it. Only a regular file is removed: a device or pipe named as the
// output (/dev/null, /dev/full) stays where it is.
void DiscardFile(FilePtr file, const std::string& path);
