#pragma once
// Reading one picture named in a build list.

#include <string>

#include "image/DibHandle.h"

// Completes `name` in place and reads it with the reader its extension selects:
//   - a name starting with "/" is used as it is; any other gets `folder` in front (a plain
//     concatenation: the list language keeps its folder ending in "/", and an empty folder
//     leaves the name relative to the current directory);
//   - an extension that names no picture kind gives null without opening anything;
//   - otherwise the reader's result: a new picture owned by the caller, or null.
// Nothing is shown; the caller decides what null means. The Build AVI dialog sets its preview
// reference from the result itself.
DibHandle LoadPicture(std::string& name, const std::string& folder);
