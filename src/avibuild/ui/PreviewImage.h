#pragma once
// Scaling a packed DIB for the Build AVI preview.

#include <QImage>

class DibHandle;

// The picture scaled to w x h by keeping the nearest source pixel for every target pixel (no
// blending of neighbours, as the preview has always drawn it), as a 32-bit RGB image the right
// way up. Reads 1-, 4-, 8-, 16-, 24- and 32-bit pictures with plain or bit-field pixels,
// bottom-up or top-down rows, with a 40-byte or 12-byte header. A null image for a null or
// unreadable picture (unknown format, a block shorter than its header says) or an empty target.
QImage ScaleDibForPreview(const DibHandle& dib, int w, int h);

// The picture's width and height (positive for top-down pictures too); false when the picture
// cannot be drawn.
bool PreviewPictureSize(const DibHandle& dib, int& width, int& height);
