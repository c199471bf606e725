#pragma once
// The error handling shared by the JPEG reader and writer: library messages go into
// JpegMessageBuffer instead of standard error, and a library error returns to a recovery point
// instead of ending the process.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegErrorManager {
    jpeg_error_mgr library;
    std::jmp_buf recovery;
};

// Sets up `manager` as the library's standard error manager with messages formatted into
// JpegMessageBuffer and an error exit that jumps to manager.recovery (which the caller must set
// with setjmp before any library call that can fail).
jpeg_error_mgr* InstallJpegErrorManager(JpegErrorManager& manager);

// Formats `text` into JpegMessageBuffer, as if the library had reported it.
void SetJpegMessage(const char* text);
