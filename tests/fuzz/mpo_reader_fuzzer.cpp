// Feeds arbitrary bytes to the multi-picture (MPO) reader: its index is taken from the file, so
// offsets, sizes and counts that lie must give an error, never a read outside the data, a crash or
// an allocation beyond the picture bound. Pictures are limited to 8 MiB here, as for the JPEG
// fuzzer.
#include <cstddef>
#include <cstdint>

#include "ReadPictureCheck.h"
#include "imagefile/MpoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckReadPicture(ReadMpoMemory(data, size, 8u << 20));
    return 0;
}
