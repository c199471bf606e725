#pragma once
// The status line of the picture readers. The PNG reader's library warnings ("libpng warning:
// <message>\n", the text ends in a newline) are meant for the main frame's status bar; the
// desktop program installs a hook that puts them there. With no hook installed (the command-line
// builder, the tests) the text goes nowhere.

#include <functional>
#include <string>

using PictureStatusHook = std::function<void(const std::string& text)>;

void ShowPictureStatus(const std::string& text);

// Installs `hook` (an empty function removes it) and returns the one it replaces.
PictureStatusHook SetPictureStatusHook(PictureStatusHook hook);
