#include "imagefile/LoadPicture.h"

#include "image/Resample.h"
#include "imagefile/BmpFile.h"
#include "imagefile/JpegFile.h"
#include "imagefile/MpoFile.h"
#include "imagefile/PictureKind.h"
#include "imagefile/PngFile.h"

namespace {

struct KindReader {
    PictureKind kind;
    Result<DibHandle> (*read)(const std::string& path, std::uint64_t maxPixelBytes,
                              std::vector<std::string>* warnings, const ShrinkTarget& target);
};

// Only the PNG reader has warnings to give, and only the JPEG reader decodes smaller.
constexpr KindReader kReaders[] = {
    {PictureKind::Bmp, [](const std::string& path, std::uint64_t maxPixelBytes, std::vector<std::string>*,
                          const ShrinkTarget&) { return ReadBmp(path, maxPixelBytes); }},
    {PictureKind::Jpeg,
     [](const std::string& path, std::uint64_t maxPixelBytes, std::vector<std::string>*,
        const ShrinkTarget& target) { return ReadListJpegForTarget(path, maxPixelBytes, target); }},
    {PictureKind::Png,
     [](const std::string& path, std::uint64_t maxPixelBytes, std::vector<std::string>* warnings,
        const ShrinkTarget&) { return ReadPng(path, maxPixelBytes, warnings); }},
    {PictureKind::Mpo, [](const std::string& path, std::uint64_t maxPixelBytes, std::vector<std::string>*,
                          const ShrinkTarget&) { return ReadMpo(path, maxPixelBytes); }},
};

} // namespace

Result<DibHandle> LoadPicture(std::string& name, const std::string& folder, std::uint64_t maxPixelBytes,
                              std::vector<std::string>* warnings, const ShrinkTarget& target) {
    if (name.empty() || name.front() != '/')
        name = folder + name;
    const PictureKind kind = ClassifyPictureExtension(name);
    for (const KindReader& reader : kReaders)
        if (reader.kind == kind)
            return reader.read(name, maxPixelBytes, warnings, target);
    return Error{name + ": unknown picture file extension"};
}

Result<DibHandle> LoadPictureToFrame(std::string& name, const std::string& folder,
                                     std::uint64_t maxPixelBytes, std::vector<std::string>* warnings,
                                     const JpegFrame& frame) {
    if (name.empty() || name.front() != '/')
        name = folder + name;
    if (ClassifyPictureExtension(name) == PictureKind::Jpeg)
        return ReadListJpegToFrame(name, maxPixelBytes, frame);
    Result<DibHandle> read = LoadPicture(name, "", maxPixelBytes, warnings);
    if (!read)
        return read;
    if (static_cast<std::uint64_t>(DibImageSize(32, frame.width, frame.height)) > maxPixelBytes)
        return Error{name + ": Picture too large", ErrorKind::TooLarge};
    const RgbQuad black{};
    DibHandle resized = ResizeToFrame(*read, frame.width, frame.height, frame.resizeMode, &black, 0);
    if (!resized)
        return read;
    return resized;
}
