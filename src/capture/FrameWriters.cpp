/*
 * Builds the BMP, JPEG and PNG writers in the order of the SaveFileType values and maps a path's
 * picture kind to that same index; only the JPEG writer passes the quality on.
 */
#include "capture/FrameWriters.h"

#include "imagefile/BmpFile.h"
#include "imagefile/JpegFile.h"
#include "imagefile/PictureKind.h"
#include "imagefile/PngFile.h"

FrameWriters PictureFileWriters() {
    return {
        [](const std::string& path, const DibHandle& frame, int) { return WriteBmp(path, frame); },
        [](const std::string& path, const DibHandle& frame, int quality) {
            return WriteJpeg(path, frame, quality);
        },
        [](const std::string& path, const DibHandle& frame, int) { return WritePng(path, frame); },
    };
}

int FrameTypeForPath(const std::string& path) {
    switch (ClassifyPictureExtension(path)) {
    case PictureKind::Bmp:
        return 0;
    case PictureKind::Jpeg:
        return 1;
    case PictureKind::Png:
        return 2;
    // Recordings are single pictures; a stereo file is never written.
    case PictureKind::Mpo:
    case PictureKind::None:
        break;
    }
    // Mpo and None end here, and FrameWriterQueue::Write turns -1 into "No writer for this file
    // type".
    return -1;
}
