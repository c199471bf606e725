// Feeds arbitrary bytes to the PNG reader: it must return a picture or null, never crash, overrun
// or leak. Pictures are limited to 8 MiB here so that a run is not spent zero-filling huge ones;
// the full limit is the same code path with a larger bound.
#include <cstddef>
#include <cstdint>

#include "ReadPictureCheck.h"
#include "imagefile/PngFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckReadPicture(ReadPngMemory(data, size, 8u << 20));
    return 0;
}
