#pragma once
// The error handling shared by the JPEG reader and writer: the library's messages go into the
// manager of the one operation instead of standard error, and a library error returns to a
// recovery point instead of ending the process.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegErrorManager {
    jpeg_error_mgr library;
    std::jmp_buf recovery;
    // The library's last message: after a failure, the reason (an error, or the first warning of
    // the operation when the operation gave up on its own).
    char message[JMSG_LENGTH_MAX];
};

// Sets up `manager` as the library's standard error manager with messages formatted into
// manager.message and an error exit that jumps to manager.recovery (which the caller must set
// with setjmp before any library call that can fail).
jpeg_error_mgr* InstallJpegErrorManager(JpegErrorManager& manager);

// Puts `text` into the manager's message, as if the library had reported it.
void SetJpegMessage(JpegErrorManager& manager, const char* text);
