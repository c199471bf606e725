#pragma once
// Which reader a picture file goes to, judged by the extension of its name alone; and, for the
// message about a picture that could not be read, which kind its contents are. The contents never
// choose the reader: a recording of PNG data under ".jpg" names is refused, and says why.

#include <cstddef>
#include <cstdint>
#include <string>

enum class PictureKind : int {
    None = 0,
    Bmp = 1,
    Jpeg = 2,
    Png = 4,
    // A multi-picture file of a stereo camera: JPEG streams, read as one side-by-side picture.
    Mpo = 8,
};

// The kind for the text from the last "." of the name to its end, compared without regard to
// case with ".bmp", ".jpg", ".jpeg", ".jpe", ".jps", ".png" and ".mpo"; None for any other extension or
// a name without ".". "a.b.png" is a PNG; "/my.pics/frame" is None.
PictureKind ClassifyPictureExtension(const std::string& name);

// The kind the first bytes of a file say it is: "BM" a BMP, FF D8 FF a JPEG, 89 "PNG" a PNG; None
// for anything else, and for too few bytes.
PictureKind ClassifyPictureContents(const std::uint8_t* bytes, std::size_t size);

// ClassifyPictureContents on the first bytes of the file at `path`. Only a regular file is looked
// at (a pipe in place of a picture could keep the read waiting for ever); None when it is not one
// or cannot be read.
PictureKind SniffPictureFile(const std::string& path);

// "PNG", "JPEG", "BMP", "MPO"; empty for None.
const char* PictureKindName(PictureKind kind);

// Why the picture at `path` was refused, when its contents are another kind than its extension
// names: "'Frame-0001.jpg' holds PNG data" (the name without its folder). Empty when the contents
// are of the extension's kind (JPEG data for an MPO, whose images are JPEG streams), of no kind
// known here, or the file cannot be read.
std::string OtherPictureKindNote(const std::string& path);
