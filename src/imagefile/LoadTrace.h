#pragma once
// Diagnostics of the picture readers.
//
// LoadTrace receives every read failure of the JPEG and PNG readers (the path and the library's
// message). It has no output of its own: nothing is printed or shown. A program or test that
// wants to see the failures installs a hook; with none installed the call does nothing.

#include <functional>
#include <string>

using LoadTraceHook = std::function<void(const std::string& path, const std::string& text)>;

void LoadTrace(const std::string& path, const std::string& text);

// Installs `hook` (an empty function removes it) and returns the one it replaces.
LoadTraceHook SetLoadTraceHook(LoadTraceHook hook);
