// Feeds arbitrary bytes to the BMP reader: it must return a picture or null, never crash, overrun
// or leak. Pictures are limited to 1 MiB here so that a run is not spent zero-filling huge ones;
// the full limit is the same code path with a larger bound. The bound is lower than for the
// other readers because nearly every mutated BMP header claims a picture up to the bound, and
// the reader zero-fills and, for top-down rows, flips all of it: with 8 MiB a run managed only
// about 160 inputs a second.
#include <cstddef>
#include <cstdint>

#include "ReadPictureCheck.h"
#include "imagefile/BmpFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckReadPicture(ReadBmpMemory(data, size, 1u << 20));
    return 0;
}
