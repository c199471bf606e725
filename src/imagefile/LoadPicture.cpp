#include "imagefile/LoadPicture.h"

#include "imagefile/BmpFile.h"
#include "imagefile/JpegFile.h"
#include "imagefile/PictureKind.h"
#include "imagefile/PngFile.h"

namespace {

struct KindReader {
    PictureKind kind;
    DibHandle (*read)(const std::string& path);
};

constexpr KindReader kReaders[] = {
    {PictureKind::Bmp, ReadBmpFile},
    {PictureKind::Jpeg, ReadJpegFile},
    {PictureKind::Png, ReadPngFile},
};

} // namespace

DibHandle LoadPicture(std::string& name, const std::string& folder) {
    if (name.empty() || name.front() != '/')
        name = folder + name;
    const PictureKind kind = ClassifyPictureExtension(name);
    for (const KindReader& reader : kReaders)
        if (reader.kind == kind)
            return reader.read(name);
    return {};
}
