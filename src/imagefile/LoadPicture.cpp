#include "imagefile/LoadPicture.h"

#include "imagefile/BmpFile.h"
#include "imagefile/JpegFile.h"
#include "imagefile/PictureKind.h"
#include "imagefile/PngFile.h"

namespace {

struct KindReader {
    PictureKind kind;
    Result<DibHandle> (*read)(const std::string& path, std::uint64_t maxPixelBytes);
};

constexpr KindReader kReaders[] = {
    {PictureKind::Bmp, ReadBmp},
    {PictureKind::Jpeg, ReadListJpeg},
    {PictureKind::Png, ReadPng},
};

} // namespace

Result<DibHandle> LoadPicture(std::string& name, const std::string& folder, std::uint64_t maxPixelBytes) {
    if (name.empty() || name.front() != '/')
        name = folder + name;
    const PictureKind kind = ClassifyPictureExtension(name);
    for (const KindReader& reader : kReaders)
        if (reader.kind == kind)
            return reader.read(name, maxPixelBytes);
    return Error{name + ": unknown picture file extension"};
}
