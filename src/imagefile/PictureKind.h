#pragma once
// Which reader a picture file goes to, judged by the extension of its name alone (the contents
// are never looked at here).

#include <string>

enum class PictureKind : int {
    None = 0,
    Bmp = 1,
    Jpeg = 2,
    Png = 4,
};

// The kind for the text from the last "." of the name to its end, compared without regard to
// case with ".bmp", ".jpg", ".jpeg", ".jpe", ".jps" and ".png"; None for any other extension or
// a name without ".". "a.b.png" is a PNG; "/my.pics/frame" is None.
PictureKind ClassifyPictureExtension(const std::string& name);
