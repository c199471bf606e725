/*
 * Keeps one process-wide status hook, reached only through these functions, and hands each status
 * text to it when one is installed.
 */
#include "imagefile/PictureStatus.h"

#include <utility>

namespace {
PictureStatusHook& InstalledHook() {
    // A function-local static is built on first use, so a hook can be installed or called during
    // static initialisation of other files.
    static PictureStatusHook hook;
    return hook;
}
} // namespace

void ShowPictureStatus(const std::string& text) {
    if (const PictureStatusHook& hook = InstalledHook())
        hook(text);
}

PictureStatusHook SetPictureStatusHook(PictureStatusHook hook) {
    return std::exchange(InstalledHook(), std::move(hook));
}
