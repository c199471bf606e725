#include "imagefile/PictureKind.h"

#include <cctype>
#include <string_view>

namespace {

struct ExtensionKind {
    std::string_view extension;
    PictureKind kind;
};

// Tested in this order; the first match wins.
constexpr ExtensionKind kExtensions[] = {
    {".bmp", PictureKind::Bmp},  {".jpg", PictureKind::Jpeg}, {".jpeg", PictureKind::Jpeg},
    {".jpe", PictureKind::Jpeg}, {".jps", PictureKind::Jpeg}, {".png", PictureKind::Png},
};

// The extensions are plain ASCII, so bytes of multibyte characters (all 0x80 and above) can
// never match and a byte-wise ASCII comparison is exact.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y && (x >= 0x80 || std::tolower(x) != std::tolower(y)))
            return false;
    }
    return true;
}

} // namespace

PictureKind ClassifyPictureExtension(const std::string& name) {
    // "." never occurs inside a UTF-8 multibyte sequence, so a byte search from the end finds
    // the last real ".".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return PictureKind::None;
    const std::string_view extension = std::string_view(name).substr(dot);
    for (const ExtensionKind& entry : kExtensions)
        if (EqualIgnoringAsciiCase(extension, entry.extension))
            return entry.kind;
    return PictureKind::None;
}
