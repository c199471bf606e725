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

// Creates an empty file beside `path`, in the same folder, under a hidden name made from the
// file name of `path` and a unique ending (".Frame-0007.png.Ab12Cd"), never one that exists. A
// picture is written there and moved to `path` only once it is complete, so that a reader (or a
// writer killed halfway) never leaves a partial file under the picture's own name, and a scan
// of the folder for pictures passes over the hidden one. The name made, or "" with errno set.
std::string CreateHiddenFileBeside(const std::string& path);

// Moves the file `from` to `to` in the same file system unless `to` exists, in one step where
// the file system allows it. 0 when moved; EEXIST when `to` is taken (by any kind of entry,
// a dangling link included), and `from` is then left where it is; another system error number
// otherwise.
int MoveWithoutReplacing(const std::string& from, const std::string& to);
