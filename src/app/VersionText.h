#pragma once
// The version text of the About box, from the program's four-part file version.

#include <optional>
#include <string>

struct FileVersion {
    unsigned a = 0, b = 0, c = 0, d = 0;
};

// The version this program was built as (the build's project version).
std::optional<FileVersion> ProgramFileVersion();

// "1.00" without version information; else a.b with c appended as a digit when it is not 0
// ("1.3.6.0" gives "1.36", "2.10.0.0" gives "2.10"), and with d not 0 "+ Beta " and the
// character '0' + the low 8 bits of d. Written into `destination`, which is returned.
std::string& BuildVersionText(std::string& destination, const std::optional<FileVersion>& version);
