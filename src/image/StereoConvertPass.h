#pragma once
// StereoConvert and StereoConvertRows with a choice of least-squares pass, so that the tests can
// check, and the benchmarks time, each pass the processor has where those always take the widest.
// Every pass gives the same bytes.

#include "image/LeastSquaresAnaglyph.h"
#include "image/StereoConvert.h"

// StereoConvert, converting the least-squares modes' 24- and 32-bit rows with `pass`.
DibHandle StereoConvertWith(AnaglyphPass pass, const DibHandle& source, int mode,
                            const FrameOptions& options);

// StereoConvertRows, converting the least-squares modes' rows with `pass`.
DibHandle StereoConvertRowsWith(AnaglyphPass pass, PictureRowSupplier& rows, int width, int height, int mode,
                                const FrameOptions& options);
