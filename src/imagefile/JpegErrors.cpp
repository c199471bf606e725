/*
 * Routes libjpeg's messages into a JpegErrorManager's buffer, and turns its error exit into a
 * longjmp to the caller's recovery point.
 */
#include "imagefile/JpegErrors.h"

namespace {

// The error manager is the first member, so the library's pointer is the whole manager.
JpegErrorManager* ManagerOf(j_common_ptr cinfo) {
    return reinterpret_cast<JpegErrorManager*>(cinfo->err);
}

void FormatIntoManager(j_common_ptr cinfo) {
    (*cinfo->err->format_message)(cinfo, ManagerOf(cinfo)->message);
}

[[noreturn]] void JumpToRecovery(j_common_ptr cinfo) {
    // The reason is formatted before the jump, so it is there when setjmp returns 1.
    FormatIntoManager(cinfo);
    std::longjmp(ManagerOf(cinfo)->recovery, 1);
}

} // namespace

jpeg_error_mgr* InstallJpegErrorManager(JpegErrorManager& manager) {
    jpeg_std_error(&manager.library);
    manager.library.error_exit = JumpToRecovery;
    manager.library.output_message = FormatIntoManager;
    manager.message[0] = '\0';
    return &manager.library;
}

void SetJpegMessage(JpegErrorManager& manager, const char* text) {
    std::snprintf(manager.message, sizeof manager.message, "%s", text);
}
