#include "avibuild/TimingList.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <numeric>
#include <string_view>
#include <unistd.h>

#include "avibuild/ListFileLines.h"

namespace {

constexpr std::string_view kFirstLine = "# tessaplume timing 1";

bool ReadMilliseconds(std::string_view text, std::int64_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// The video frame at which `milliseconds` falls, rounded to the nearest.
std::int64_t FrameAt(std::int64_t milliseconds, int framesPerSecond) {
    // Times beyond a few thousand years would overflow at the fine rates (FinePeriodsFor); no
    // recording lasts that long.
    milliseconds = std::min<std::int64_t>(milliseconds, INT64_MAX / 4096);
    return (milliseconds * framesPerSecond + 500) / 1000;
}

} // namespace

Result<TimingRecord> ReadTimingFile(const std::string& path) {
    // A timing file is read with the list files' limits: a line that goes on past 1 MiB (a
    // device such as /dev/zero named by mistake) is refused instead of being read into memory.
    Result<std::vector<std::string>> lines = ReadListFileLines(path);
    if (!lines)
        return Error{"cannot read timing file '" + path + "': " + lines.error().message};
    if (lines->empty())
        return Error{"timing file '" + path + "' is empty"};
    std::string folder = std::filesystem::absolute(std::filesystem::path(path)).parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    TimingRecord record;
    int number = 0;
    auto bad = [&](const char* why) {
        return Error{"timing file '" + path + "', line " + std::to_string(number) + ": " + why};
    };
    for (const std::string& line : *lines) {
        ++number;
        if (number == 1) {
            if (line.rfind(kFirstLine, 0) != 0)
                return bad("not a timing file");
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            return bad("no tab");
        const std::string_view first = std::string_view(line).substr(0, tab);
        const std::string rest = line.substr(tab + 1);
        std::int64_t ms = 0;
        if (first == "end") {
            if (!ReadMilliseconds(rest, ms))
                return bad("the end time is not a number of milliseconds");
            if (record.hasEnd)
                return bad("a second end line");
            if (!record.frames.empty() && ms < record.frames.back().milliseconds)
                return bad("the end time is before the last frame's time");
            record.hasEnd = true;
            record.endMilliseconds = ms;
            continue;
        }
        if (!ReadMilliseconds(first, ms))
            return bad("the time is not a number of milliseconds");
        if (rest.empty())
            return bad("no file name");
        if (record.hasEnd)
            return bad("a frame after the end line");
        if (!record.frames.empty() && ms < record.frames.back().milliseconds)
            return bad("the time goes back (it is before the frame before it)");
        record.frames.push_back(TimedFrame{ms, rest[0] == '/' ? rest : folder + rest});
    }
    return record;
}

std::vector<std::string> DropMissingFrames(TimingRecord& record) {
    std::vector<std::string> missing;
    std::vector<TimedFrame> kept;
    kept.reserve(record.frames.size());
    for (TimedFrame& frame : record.frames) {
        // access() rather than opening: a pipe in a picture's place would block an open.
        if (::access(frame.path.c_str(), R_OK) == 0)
            kept.push_back(std::move(frame));
        else
            missing.push_back(std::move(frame.path));
    }
    record.frames = std::move(kept);
    return missing;
}

std::string MissingFramesText(const std::vector<std::string>& missing) {
    if (missing.empty())
        return {};
    constexpr std::size_t kNamed = 10;
    const bool one = missing.size() == 1;
    std::string text = std::to_string(missing.size()) +
                       (one ? " picture is missing; the frame before it holds its time: "
                            : " pictures are missing; the frame before each holds its time: ");
    for (std::size_t i = 0; i < missing.size() && i < kNamed; ++i)
        text += (i > 0 ? ", " : "") + missing[i];
    if (missing.size() > kNamed)
        text += ", and " + std::to_string(missing.size() - kNamed) + " more";
    return text;
}

std::vector<std::string> TimingListLines(const TimingRecord& record, int framesPerSecond) {
    std::vector<std::string> lines;
    const std::size_t n = record.frames.size();
    if (n == 0 || framesPerSecond <= 0)
        return lines;
    // Start frames. The reader refuses times that go back; a record made otherwise is still
    // never allowed to move a start back.
    std::vector<std::int64_t> starts(n + 1, 0);
    for (std::size_t i = 1; i < n; ++i)
        starts[i] = std::max(starts[i - 1], FrameAt(record.frames[i].milliseconds, framesPerSecond));
    // The last frame lasts until the end, which is rounded as every start is: a last frame that
    // falls into the end's video frame gets none, as a frame taken by the one after it. A
    // recording shorter than half a period still makes a video of one frame rather than none.
    // Without an end the last frame gets one frame.
    starts[n] = record.hasEnd ? std::max<std::int64_t>(FrameAt(record.endMilliseconds, framesPerSecond), 1)
                              : starts[n - 1] + 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t count = starts[i + 1] - starts[i];
        if (count > 0)
            lines.push_back(record.frames[i].path + "*" + std::to_string(count));
    }
    return lines;
}

FinePeriods FinePeriodsFor(int framesPerSecond) {
    framesPerSecond = std::max(framesPerSecond, 1);
    const int periodsPerSecond = std::lcm(framesPerSecond, 1000);
    return FinePeriods{periodsPerSecond, periodsPerSecond / framesPerSecond};
}
