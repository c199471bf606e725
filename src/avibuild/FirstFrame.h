#pragma once
// The first frame of a build, found before the build opens its output file, so that a
// compressor that cannot take the frames refuses the build before anything is written.

#include "avibuild/BuildHost.h"
#include "image/DibHandle.h"

// The first frame the list makes, as the build will make it: the first picture line's picture
// read and prepared under the commands before it. When a transition or pan-and-zoom command comes
// first, a black frame of the list's frame size stands for it (its pixel format may differ from
// the real frame's, its size does not). Null when the frame cannot be known without building: no
// frame-making line, an unreadable first picture, or a sequence without a frame size.
DibHandle FirstFrameOfList(BuildHost& host);
