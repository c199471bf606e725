/*
 * Builds the default output folder from the HOME variable, adding a trailing slash when missing.
 */
#include "capture/CaptureSettings.h"

#include <cstdlib>

std::string DefaultOutputFolder() {
    const char* home = std::getenv("HOME");
    std::string folder = home != nullptr ? home : "";
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}
