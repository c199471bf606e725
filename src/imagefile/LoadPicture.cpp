/*
 * Completes a build-list name against its folder and reads the picture with the reader its
 * extension selects, then, for the two later entry points, fits it into a frame or stereo-converts
 * it. LoadPicture looks the extension's kind up in kReaders. The other two send JPEG names to the
 * streaming JPEG readers, which work on rows as they are decoded. Other kinds go through
 * LoadPicture with an empty folder, because the name is already complete, and are transformed
 * whole. In both paths a transform that fails gives back the picture as read.
 */
#include "imagefile/LoadPicture.h"

#include "image/Resample.h"
#include "image/StereoConvert.h"
#include "imagefile/BmpFile.h"
#include "imagefile/JpegFile.h"
#include "imagefile/MpoFile.h"
#include "imagefile/PictureKind.h"
#include "imagefile/PngFile.h"

namespace {

// One row of the extension dispatch table. Every reader shares one signature, so each lambda
// ignores the arguments its reader has no use for.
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

// The pixel bytes of a `width` x `height` picture of `bitCount` bits once StereoConvert has
// made it half as wide, palette pixels widened to 24 bits; a picture narrower than 2 pixels,
// which it leaves as it is, keeps its own. The most when the picture cannot be made.
std::uint64_t ConvertedPixelBytes(std::int64_t width, std::int64_t height, int bitCount) {
    // Example: 641 x 480 at 8 bits becomes 320 x 480 at 24 bits. A 1-pixel-wide picture keeps its
    // width and bit count.
    const int outBits = width < 2 ? bitCount : bitCount == 8 ? 24 : bitCount;
    const std::int64_t outWidth = width < 2 ? width : width / 2;
    // When the size is not allowed, UINT64_MAX is returned, so any comparison with a limit refuses
    // the picture.
    return DibSizeAllowed(outWidth, height, outBits)
               ? static_cast<std::uint64_t>(DibImageSize(outBits, outWidth, height))
               : UINT64_MAX;
}

} // namespace

Result<DibHandle> LoadPicture(std::string& name, const std::string& folder, std::uint64_t maxPixelBytes,
                              std::vector<std::string>* warnings, const ShrinkTarget& target) {
    // The name is rewritten in place, so the caller sees the full path, which also appears in
    // later error texts. An empty name becomes the folder itself.
    if (name.empty() || name.front() != '/')
        name = folder + name;
    const PictureKind kind = ClassifyPictureExtension(name);
    // The first entry whose kind matches wins. A kind with no entry falls through to the error
    // without opening anything.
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
    // The folder is empty here because name was already completed above; passing it again would
    // put the folder in front twice.
    Result<DibHandle> read = LoadPicture(name, "", maxPixelBytes, warnings);
    if (!read)
        return read;
    // The limit is checked against the frame at 32 bits per pixel. That check only happens after
    // the picture has been read whole.
    if (static_cast<std::uint64_t>(DibImageSize(32, frame.width, frame.height)) > maxPixelBytes)
        return Error{name + ": Picture too large", ErrorKind::TooLarge};
    const RgbQuad black{};
    DibHandle resized = ResizeToFrame(*read, frame.width, frame.height, frame.resizeMode, &black, 0);
    // If the resize fails, the caller gets the unresized picture rather than an error.
    if (!resized)
        return read;
    return resized;
}

Result<DibHandle> LoadPictureConverted(std::string& name, const std::string& folder,
                                       std::uint64_t maxPixelBytes, std::vector<std::string>* warnings,
                                       int mode, const FrameOptions& options) {
    if (name.empty() || name.front() != '/')
        name = folder + name;
    if (ClassifyPictureExtension(name) == PictureKind::Jpeg) {
        JpegRowsUse use;
        // The JPEG path decodes to 24 bits. For example, 1000 x 500 is counted as a 500 x 500
        // picture at 24 bits.
        use.madeBytes = [](int width, int height) { return ConvertedPixelBytes(width, height, 24); };
        // StereoConvert leaves a picture narrower than 2 pixels as it is: such a picture is read
        // whole.
        use.takesRows = [](int width, int) { return width >= 2; };
        // mode is captured by value and options by reference. Both are needed only while
        // ReadListJpegThrough runs inside this call.
        use.fromRows = [mode, &options](PictureRowSupplier& rows, int width, int height) {
            return StereoConvertRows(rows, width, height, mode, options);
        };
        // StereoConvert gets the whole picture; if it gives nothing back, the unconverted picture
        // is returned instead.
        use.fromWhole = [mode, &options](DibHandle whole) {
            DibHandle converted = StereoConvert(whole, mode, options);
            return converted ? std::move(converted) : std::move(whole);
        };
        return ReadListJpegThrough(name, maxPixelBytes, {}, use);
    }
    Result<DibHandle> read = LoadPicture(name, "", maxPixelBytes, warnings);
    if (!read)
        return read;
    const BitmapInfoHeader* header = DibHeader(*read);
    // The converted size is judged from the header before StereoConvert allocates anything.
    if (ConvertedPixelBytes(header->width, header->height, header->bitCount) > maxPixelBytes)
        return Error{name + ": Picture too large", ErrorKind::TooLarge};
    DibHandle converted = StereoConvert(*read, mode, options);
    if (!converted)
        return read;
    return converted;
}
