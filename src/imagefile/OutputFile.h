#pragma once
// Creating a picture file and finishing it so that a failed write is noticed and leaves nothing
// half-written behind.

#include <string>

#include "imagefile/ByteSource.h"

// The file created (or truncated) for binary writing, or null with errno set.
FilePtr CreateFileForWriting(const std::string& path);

// Flushes and closes the file. 0 when every byte reached it; otherwise the file is removed
// (see DiscardFile) and the result is the system's error number (EIO when it gave none).
int FinishFile(FilePtr file, const std::string& path);

// The system's error number of a failed write, as errno holds it just after the failure; EIO
// when the library that failed left errno at 0, so that a failure always has a reason.
int WriteErrorNumber();

// Closes the file and removes it. Only a regular file is removed: a device or pipe named as the
// output (/dev/null, /dev/full) stays where it is.
void DiscardFile(FilePtr file, const std::string& path);
