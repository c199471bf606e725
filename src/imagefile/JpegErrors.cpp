#include "imagefile/JpegErrors.h"

#include <cstring>

#include "imagefile/JpegFile.h"

static_assert(kJpegMessageLength == JMSG_LENGTH_MAX);

thread_local char JpegMessageBuffer[kJpegMessageLength];

namespace {

void FormatIntoBuffer(j_common_ptr cinfo) {
    (*cinfo->err->format_message)(cinfo, JpegMessageBuffer);
}

[[noreturn]] void JumpToRecovery(j_common_ptr cinfo) {
    FormatIntoBuffer(cinfo);
    // The error manager is the first member, so the library's pointer is the whole manager.
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->recovery, 1);
}

} // namespace

jpeg_error_mgr* InstallJpegErrorManager(JpegErrorManager& manager) {
    jpeg_std_error(&manager.library);
    manager.library.error_exit = JumpToRecovery;
    manager.library.output_message = FormatIntoBuffer;
    return &manager.library;
}

void SetJpegMessage(const char* text) {
    std::snprintf(JpegMessageBuffer, sizeof JpegMessageBuffer, "%s", text);
}
