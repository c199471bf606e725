#include "imagefile/PictureKind.h"

#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ExtensionKind {
    std::string_view extension;
    PictureKind kind;
};

// Tested in this order; the first match wins.
constexpr ExtensionKind kExtensions[] = {
    {".bmp", PictureKind::Bmp},  {".jpg", PictureKind::Jpeg}, {".jpeg", PictureKind::Jpeg},
    {".jpe", PictureKind::Jpeg}, {".jps", PictureKind::Jpeg}, {".png", PictureKind::Png},
    {".mpo", PictureKind::Mpo},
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

PictureKind ClassifyPictureContents(const std::uint8_t* bytes, std::size_t size) {
    static constexpr std::uint8_t kBmp[] = {'B', 'M'};
    static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
    const auto starts = [&](const std::uint8_t* magic, std::size_t length) {
        return size >= length && std::memcmp(bytes, magic, length) == 0;
    };
    if (starts(kBmp, sizeof kBmp))
        return PictureKind::Bmp;
    if (starts(kJpeg, sizeof kJpeg))
        return PictureKind::Jpeg;
    if (starts(kPng, sizeof kPng))
        return PictureKind::Png;
    return PictureKind::None;
}

PictureKind SniffPictureFile(const std::string& path) {
    // Opened without waiting, so that even a pipe that nobody writes to does not hold up the
    // open; it is then left alone as not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return PictureKind::None;
    std::uint8_t head[4];
    ssize_t got = -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return got > 0 ? ClassifyPictureContents(head, static_cast<std::size_t>(got)) : PictureKind::None;
}

const char* PictureKindName(PictureKind kind) {
    switch (kind) {
    case PictureKind::Bmp:
        return "BMP";
    case PictureKind::Jpeg:
        return "JPEG";
    case PictureKind::Png:
        return "PNG";
    case PictureKind::Mpo:
        return "MPO";
    case PictureKind::None:
        break;
    }
    return "";
}

std::string OtherPictureKindNote(const std::string& path) {
    const PictureKind held = SniffPictureFile(path);
    PictureKind named = ClassifyPictureExtension(path);
    // The first bytes of a multi-picture file are those of its first JPEG stream.
    if (named == PictureKind::Mpo)
        named = PictureKind::Jpeg;
    if (held == PictureKind::None || held == named)
        return {};
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return "'" + name + "' holds " + PictureKindName(held) + " data";
}
