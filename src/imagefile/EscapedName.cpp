/*
 * Copies a name byte by byte, keeping printable ASCII and well-formed UTF-8 other than C1
 * controls, and writing every other byte as a backslash escape. The helper gives the length of a
 * valid multi-byte sequence at a position, and the loop advances by that length or by one byte.
 */
#include "imagefile/EscapedName.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence starting at text[at] (2 to 4), or 0 when the bytes
// there are not one. Over-long forms and surrogates are not valid.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // Leads 0xC0 and 0xC1 could only start over-long two-byte forms, and leads above 0xF4 would
    // pass U+10FFFF, so the ranges leave them out; `code` starts with the lead's payload bits.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string is invalid, so the loop below never reads past
    // it.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // Indexed by length; for example, E0 80 80 decodes to 0, below 0x800, and is refused as
    // over-long.
    const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    // U+0080 to U+009F are the C1 control characters.
    if (code <= 0x9F)
        return 0;
    return length;
}

} // namespace

std::string EscapedName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<std::uint8_t>(name[i]);
        // The backslash is kept out here so that the switch doubles it, which keeps the escapes
        // unambiguous.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += name[i++];
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t length = Utf8SequenceLength(name, i); length != 0) {
                out.append(name, i, length);
                i += length;
                continue;
            }
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default: {
            char hex[5];
            // Five bytes hold "\xNN" and its terminator; for example, byte 0x1B becomes \x1B, and
            // a lone 0xC0 becomes \xC0.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        }
        ++i;
    }
    return out;
}
