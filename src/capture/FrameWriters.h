#pragma once
// The picture writers a recording may call, indexed by the SaveFileType setting.

#include <array>
#include <functional>
#include <string>

#include "image/DibHandle.h"
#include "base/Result.h"

// Writes `frame` (only read) to `path`; a failure carries the system's reason where there is one
// (a full disk, a folder without write access). `quality` is used by the JPEG writer only.
using FrameWriteFn =
    std::function<Result<void>(const std::string& path, const DibHandle& frame, int quality)>;

// Index 0 BMP, 1 JPEG, 2 PNG: the SaveFileType values that write a file.
using FrameWriters = std::array<FrameWriteFn, 3>;

// The BMP, JPEG and PNG file writers.
FrameWriters PictureFileWriters();

// The SaveFileType that matches the extension of `path` (".bmp" 0; ".jpg", ".jpeg", ".jpe",
// ".jps" 1; ".png" 2, any case), or -1 for any other name.
int FrameTypeForPath(const std::string& path);
