/*
 * Turns tessaplume-record's command line into RecordOptions. ParseRecordOptions builds an option
 * table whose lambdas write straight into one RecordOptions and note whether -t, -p and
 * --restore-token were given. It hands the table to ScanCommandLine along with a collector for
 * operands, then settles the output folder, the default token path and the agreement of type and
 * pattern. Last, it checks the pattern and the area. ParseGeometry, PatternRefusal and
 * CheckGrabArea are public too, and main calls CheckGrabArea again for the whole screen once its
 * size is known.
 */
#include "capture/cli/RecordOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "avibuild/ClipSinks.h"
#include "capture/FrameName.h"
#include "capture/FrameWriters.h"
#include "capture/GrabSource.h"
#include "capture/TimingLog.h"
#include "capture/cli/RestoreTokenFile.h"
#include "cli/CommandLine.h"

namespace {

// Seconds with an optional fraction ("2", "0.5", "1.25"), above 0 and at most a year, in
// milliseconds.
bool ReadSeconds(const std::string& text, std::int64_t& milliseconds) {
    double seconds = 0;
    // The whole text must be read as one number: "2s" or " 2" fails because `end` stops short of
    // the text's end.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The upper bound is 366 × 86400 = 31,622,400 seconds, so the millisecond count stays far
    // inside 64 bits.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > 366.0 * 86400)
        return false;
    // A tiny positive value such as "0.0004" rounds to 0 ms and is raised to 1, since a durationMs
    // of 0 means no time limit at all.
    milliseconds = std::max<std::int64_t>(std::llround(seconds * 1000), 1);
    return true;
}

// Maps a -t word to the SaveFileType number and to the extension of the default pattern; "jpeg"
// and "jpg" give the same type and extension.
struct FileTypeName {
    const char* name;
    int type;
    const char* extension;
};
constexpr FileTypeName kFileTypes[] = {
    {"bmp", 0, "bmp"},
    {"jpeg", 1, "jpg"},
    {"jpg", 1, "jpg"},
    {"png", 2, "png"},
};

} // namespace

bool ParseGeometry(const std::string& text, CaptureRect& rect) {
    // The width is the text before the first 'x', and the height runs from there to the first '+'
    // after it. For "640x480+-10+20": w=640, h=480, xs="-10", ys="20".
    const std::size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    const std::size_t plus = text.find('+', x);
    int w = 0, h = 0, left = 0, top = 0;
    if (!ReadBoundedNumber<int>(std::string_view(text).substr(0, x), 1, 32767, w))
        return false;
    const std::string_view height =
        std::string_view(text).substr(x + 1, plus == std::string::npos ? std::string::npos : plus - x - 1);
    if (!ReadBoundedNumber<int>(height, 1, 32767, h))
        return false;
    if (plus != std::string::npos) {
        const std::size_t second = text.find('+', plus + 1);
        // A single offset such as "640x480+10" is refused: once a '+' is present, both X and Y are
        // needed.
        if (second == std::string::npos)
            return false;
        const std::string_view xs = std::string_view(text).substr(plus + 1, second - plus - 1);
        const std::string_view ys = std::string_view(text).substr(second + 1);
        if (!ReadBoundedNumber<int>(xs, -1000000, 1000000, left) ||
            !ReadBoundedNumber<int>(ys, -1000000, 1000000, top))
            return false;
    }
    // The rect holds the right and bottom edges, not the size, so the example gives {-10, 20, 630,
    // 500}. Offsets of up to ±1,000,000 plus a size of at most 32767 still fit in an int.
    rect = CaptureRect{left, top, left + w, top + h};
    return true;
}

// The exit statuses listed here are the ones main returns: 2 for parse failures, and 128 plus the
// signal number after a stop signal.
std::string RecordUsage() {
    return "Usage: tessaplume-record [options] FOLDER\n"
           "       tessaplume-record [options] -o FILE\n"
           "Records an area of the screen into numbered picture files in FOLDER, with a timing\n"
           "file beside them, or into one video file, until a limit is reached or Ctrl+C.\n"
           "\n"
           "  -o, --output FILE       record into this video file, by its ending: .mp4, .webm,\n"
           "                          .mkv or .gif with each frame's real time, .avi at the\n"
           "                          grab rate; it keeps a .partial name until it is complete\n"
           "  -g, --geometry WxH+X+Y  the screen area (default: the whole screen)\n"
           "  -t, --type TYPE         bmp, jpeg or png (default: the pattern's extension, else jpeg)\n"
           "  -q, --quality N         JPEG or video quality, 0 to 100 (default 75)\n"
           "  -p, --pattern TEXT      file name pattern with one number conversion\n"
           "                          (default Frame-%04d and the type's extension)\n"
           "  -c, --counter N         the first frame's number (default 0)\n"
           "  -d, --delay MS          milliseconds between grabs (default 200)\n"
           "      --keep-unchanged    write every grab, also when the area did not change\n"
           "      --drop-unchanged    leave out grabs equal to the last frame (the default)\n"
           "  -D, --duration SECONDS  stop after this time (fractions allowed)\n"
           "  -n, --frames N          stop after N frames written (with -o: kept)\n"
           "      --pointer           draw the mouse pointer into the frames\n"
           "      --backend NAME      auto, x11, portal or wlr (default auto)\n"
           "      --restore-token FILE  where the screen-cast portal's restore token is kept,\n"
           "                          so that only the first run asks for a monitor\n"
           "                          (default $XDG_STATE_HOME/tessaplume/record-portal-token)\n"
           "  -v, --verbose           print the name of every frame saved\n"
           "  -h, --help              print this help\n"
           "      --version           print the version\n"
           "\n"
           "Existing pictures are never overwritten: the counter moves on to the next free name.\n"
           "A video file is replaced only once the new one is complete. With -o, while the\n"
           "encoder is behind, grabs are skipped (the frame before lasts longer) and counted.\n"
           "Exit status: 0 when the recording ended at its limit, 1 when it ended on an error,\n"
           "2 for bad usage, 130 after Ctrl+C, 143 after SIGTERM and 129 after SIGHUP (the frames\n"
           "are complete).\n";
}

namespace {

// Always returns true, so a flag can be set inside an `&&` chain or as an option's whole accepted
// result.
bool Set(bool& flag, bool value) {
    flag = value;
    return true;
}

// The options of tessaplume-record, each with what it sets in `o`. `given` notes whether -t and -p
// were used, which decides how the two are made to agree.
std::vector<CommandOption> OptionTable(RecordOptions& o, bool& typeGiven, bool& patternGiven,
                                       bool& tokenFileGiven) {
    using V = const std::string&;
    // Each lambda returns false to mark its value as bad usage. The lambdas hold references to `o`
    // and the three flags, so the table must not outlive them.
    return {
        {"-o", "--output", "a name ending in .mp4, .webm, .mkv, .gif or .avi",
         [&o](V v) {
             // The name is stored even when IsClipName refuses it; the false result alone makes
             // the parse fail.
             o.clip = v;
             return IsClipName(v);
         }},
        {"-g", "--geometry", "WxH+X+Y",
         [&o](V v) { return ParseGeometry(v, o.area) && Set(o.haveArea, true); }},
        {"-t", "--type", "bmp, jpeg or png",
         [&o, &typeGiven](V v) {
             for (const FileTypeName& t : kFileTypes) {
                 if (v == t.name) {
                     o.fileType = t.type;
                     return Set(typeGiven, true);
                 }
             }
             return false;
         }},
        {"-q", "--quality", "0 to 100", [&o](V v) { return ReadBoundedNumber(v, 0, 100, o.quality); }},
        {"-p", "--pattern", "it needs a number conversion such as %04d",
         [&o, &patternGiven](V v) {
             if (!PatternHasNumber(v))
                 return false;
             o.pattern = v;
             return Set(patternGiven, true);
         }},
        {"-c", "--counter", "0 or more",
         [&o](V v) { return ReadBoundedNumber(v, 0, 2147483647, o.counter); }},
        {"-d", "--delay", "0 to 3600000 milliseconds",
         [&o](V v) { return ReadBoundedNumber(v, 0, 3600000, o.delayMs); }},
        {"-D", "--duration", "seconds above 0", [&o](V v) { return ReadSeconds(v, o.durationMs); }},
        {"-n", "--frames", "1 or more",
         [&o](V v) { return ReadBoundedNumber<std::int64_t>(v, 1, INT64_MAX, o.frameLimit); }},
        {nullptr, "--backend", "auto, x11, portal or wlr",
         [&o](V v) {
             // Only these four names reach CaptureBackendFromName.
             if (v != "auto" && v != "x11" && v != "portal" && v != "wlr")
                 return false;
             o.backend = CaptureBackendFromName(v);
             return true;
         }},
        {nullptr, "--restore-token", "a file name",
         [&o, &tokenFileGiven](V v) {
             o.restoreTokenFile = v;
             // An empty FILE is refused here. An empty restoreTokenFile, meaning no token is kept,
             // only arises from DefaultRestoreTokenPath when HOME is unset.
             return !v.empty() && Set(tokenFileGiven, true);
         }},
        {nullptr, "--keep-unchanged", nullptr, [&o](V) { return Set(o.dropUnchanged, false); }},
        {nullptr, "--drop-unchanged", nullptr, [&o](V) { return Set(o.dropUnchanged, true); }},
        {nullptr, "--pointer", nullptr, [&o](V) { return Set(o.pointer, true); }},
        {"-v", "--verbose", nullptr, [&o](V) { return Set(o.verbose, true); }},
        {"-h", "--help", nullptr, [&o](V) { return Set(o.help, true); }},
        {nullptr, "--version", nullptr, [&o](V) { return Set(o.version, true); }},
    };
}

} // namespace

Result<RecordOptions> ParseRecordOptions(int argc, const char* const* argv) {
    RecordOptions options;
    bool typeGiven = false;
    bool patternGiven = false;
    bool tokenFileGiven = false;
    std::vector<std::string> operands;
    // The table is built from references to `options` and the flags declared just above, which are
    // filled in while ScanCommandLine runs.
    const std::vector<CommandOption> table = OptionTable(options, typeGiven, patternGiven, tokenFileGiven);
    const Result<void> scanned = ScanCommandLine(
        argc, argv, table, [&operands](const std::string& operand) { operands.push_back(operand); });
    if (!scanned)
        return scanned.error();
    // --help and --version return before the operand checks, so they need no folder.
    if (options.help || options.version)
        return options;
    if (!options.clip.empty()) {
        // The clip's folder is made, tried and watched like a recording's folder.
        if (!operands.empty())
            return Error{"give either an output folder or -o FILE, not both"};
        // For "clip.mp4" the folder is "."; for "/clip.mp4" it is "/"; for "out/a.mp4" it is
        // "out".
        const std::size_t slash = options.clip.rfind('/');
        options.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : options.clip.substr(0, slash);
    } else if (operands.size() != 1) {
        // Picture files need exactly one FOLDER operand.
        return Error{operands.empty() ? "no output folder given" : "only one output folder may be given"};
    } else {
        options.folder = operands[0];
    }
    // A given --restore-token wins; otherwise the default is used, which may be empty.
    if (!tokenFileGiven)
        options.restoreTokenFile = DefaultRestoreTokenPath();
    // The type and the pattern's extension agree unless both were given.
    if (typeGiven && !patternGiven) {
        // With "-t png" alone, the pattern becomes "Frame-%04d.png". For type 1 both JPEG entries
        // match, and each writes the same ".jpg" pattern.
        for (const FileTypeName& t : kFileTypes)
            if (t.type == options.fileType)
                options.pattern = std::string("Frame-%04d.") + t.extension;
    } else if (patternGiven && !typeGiven) {
        // With "-p shot-%03d.bmp" alone, the type comes from the extension. A negative result from
        // FrameTypeForPath falls back to 1 (JPEG).
        const int type = FrameTypeForPath(options.pattern);
        options.fileType = type >= 0 ? type : 1;
    }
    // The refusal check runs on the final pattern, including the default and one built from -t.
    if (const char* why = PatternRefusal(options.pattern))
        return Error{"invalid pattern '" + options.pattern + "' (" + why + ")"};
    // Only an area given with -g can be checked here; without it, main checks the whole screen
    // once its size is known.
    if (options.haveArea)
        if (Result<void> allowed = CheckGrabArea(options.area); !allowed)
            return allowed.error();
    return options;
}

const char* PatternRefusal(const std::string& pattern) {
    // The frames go into FOLDER itself: a "/" would put them elsewhere, where the folder's
    // checks did not look and the timing file would not list them by plain names.
    if (pattern.find('/') != std::string::npos)
        return "a file name, without \"/\"";
    // The timing file has one line a frame; a name with a line break could not be listed.
    if (pattern.find_first_of("\n\r") != std::string::npos)
        return "a file name without a line break";
    // Refused because a frame's name could then match the timing file's ".timing" ending.
    if (PatternCouldNameTimingFile(pattern))
        return "frame names must not end in \".timing\", the timing file's ending";
    return nullptr;
}

Result<void> CheckGrabArea(const CaptureRect& area) {
    // The message gives the limit as kMaxPictureBytes / 4 pixels, four bytes per 32-bit pixel, and
    // as whole MiB via the shift by 20, which rounds down.
    if (GrabSizeAllowed(area))
        return Success();
    return Error{"the area " + std::to_string(area.Width()) + "x" + std::to_string(area.Height()) +
                     " is larger than a grab may be: at most " + std::to_string(kMaxPictureBytes / 4) +
                     " pixels (" + std::to_string(kMaxPictureBytes >> 20) + " MiB of 32-bit pixels)",
                 ErrorKind::TooLarge};
}
