#include "app/VersionText.h"

std::optional<FileVersion> ProgramFileVersion() {
#if defined(TESSAPLUME_VERSION_MAJOR)
    return FileVersion{TESSAPLUME_VERSION_MAJOR, TESSAPLUME_VERSION_MINOR, TESSAPLUME_VERSION_PATCH,
                       TESSAPLUME_VERSION_TWEAK};
#else
    return std::nullopt;
#endif
}

std::string& BuildVersionText(std::string& destination, const std::optional<FileVersion>& version) {
    destination = "1.00";
    if (!version)
        return destination;
    // The minor number and the third part are each printed at a width of one, so a two-digit
    // minor number is printed in full ("2.10").
    destination = std::to_string(version->a) + "." + std::to_string(version->b);
    if (version->c != 0)
        destination += std::to_string(version->c);
    if (version->d != 0) {
        destination += "+ Beta ";
        destination += static_cast<char>('0' + (version->d & 0xFF));
    }
    return destination;
}
