// Feeds arbitrary bytes to the BMP reader: it must return a picture or null, never crash, overrun
// or leak. Pictures are limited to 1 MiB here so that a run is not spent zero-filling huge ones;
// the full limit is the same code path with a larger bound. The bound is lower than for the
// other readers because nearly every mutated BMP header claims a picture up to the bound, and
// the reader zero-fills and, for top-down rows, flips all of it: with 8 MiB a run managed only
// about 160 inputs a second.
#include <cstddef>
#include <cstdint>

#include "imagefile/BmpFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DibHandle dib = ReadBmpMemory(data, size, 1u << 20);
    if (dib) {
        // Touch the last byte the header promises, so that a short block shows up at once.
        const BitmapInfoHeader* header = DibHeader(dib);
        const std::int64_t end =
            40 + DibColorTableSize(header) + DibImageSize(header->bitCount, header->width, header->height);
        if (static_cast<std::uint64_t>(end) > dib.Size())
            __builtin_trap();
        volatile std::uint8_t last = dib.Data()[end - 1];
        (void)last;
    }
    return 0;
}
