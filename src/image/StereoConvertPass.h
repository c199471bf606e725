#pragma once
// StereoConvert with a choice of least-squares pass, so that the tests can check each pass the
// processor has where StereoConvert always takes the widest. Every pass gives the same bytes.

#include "image/LeastSquaresAnaglyph.h"
#include "image/StereoConvert.h"

// StereoConvert, converting the least-squares modes' 24- and 32-bit rows with `pass`.
DibHandle StereoConvertWith(AnaglyphPass pass, const DibHandle& source, int mode,
                            const FrameOptions& options);
