/*
 * Holds one process-wide hook for reader diagnostics. LoadTrace forwards to it when one is set,
 * and SetLoadTraceHook swaps it, returning the old one.
 */
#include "imagefile/LoadTrace.h"

#include <utility>

namespace {
LoadTraceHook& InstalledHook() {
    static LoadTraceHook hook;
    return hook;
}
} // namespace

void LoadTrace(const std::string& path, const std::string& text) {
    if (const LoadTraceHook& hook = InstalledHook())
        hook(path, text);
}

LoadTraceHook SetLoadTraceHook(LoadTraceHook hook) {
    return std::exchange(InstalledHook(), std::move(hook));
}
