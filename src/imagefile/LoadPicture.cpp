#include "imagefile/LoadPicture.h"

#include "imagefile/BmpFile.h"
#include "imagefile/JpegFile.h"
#include "imagefile/MpoFile.h"
#include "imagefile/PictureKind.h"
#include "imagefile/PngFile.h"

namespace {

struct KindReader {
    PictureKind kind;
    Result<DibHandle> (*read)(const std::string& path, std::uint64_t maxPixelBytes,
                              std::vector<std::string>* warnings);
};

// Only the PNG reader has warnings to give.
constexpr KindReader kReaders[] = {
    {PictureKind::Bmp, [](const std::string& path, std::uint64_t maxPixelBytes,
                          std::vector<std::string>*) { return ReadBmp(path, maxPixelBytes); }},
    {PictureKind::Jpeg, [](const std::string& path, std::uint64_t maxPixelBytes,
                           std::vector<std::string>*) { return ReadListJpeg(path, maxPixelBytes); }},
    {PictureKind::Png, ReadPng},
    {PictureKind::Mpo, [](const std::string& path, std::uint64_t maxPixelBytes,
                          std::vector<std::string>*) { return ReadMpo(path, maxPixelBytes); }},
};

} // namespace

Result<DibHandle> LoadPicture(std::string& name, const std::string& folder, std::uint64_t maxPixelBytes,
                              std::vector<std::string>* warnings) {
    if (name.empty() || name.front() != '/')
        name = folder + name;
    const PictureKind kind = ClassifyPictureExtension(name);
    for (const KindReader& reader : kReaders)
        if (reader.kind == kind)
            return reader.read(name, maxPixelBytes, warnings);
    return Error{name + ": unknown picture file extension"};
}
