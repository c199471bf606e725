#include "avibuild/TimingList.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "avibuild/ListFileLines.h"

namespace {

constexpr std::string_view kFirstLine = "# tessaplume timing 1";

bool ReadMilliseconds(std::string_view text, std::int64_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// The video frame at which `milliseconds` falls, rounded to the nearest.
std::int64_t FrameAt(std::int64_t milliseconds, int framesPerSecond) {
    // Times beyond a few thousand years would overflow; no recording lasts that long.
    milliseconds = std::min<std::int64_t>(milliseconds, INT64_MAX / 64);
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
            record.hasEnd = true;
            record.endMilliseconds = ms;
            continue;
        }
        if (!ReadMilliseconds(first, ms))
            return bad("the time is not a number of milliseconds");
        if (rest.empty())
            return bad("no file name");
        record.frames.push_back(TimedFrame{ms, rest[0] == '/' ? rest : folder + rest});
    }
    return record;
}

std::vector<std::string> TimingListLines(const TimingRecord& record, int framesPerSecond) {
    std::vector<std::string> lines;
    const std::size_t n = record.frames.size();
    if (n == 0 || framesPerSecond <= 0)
        return lines;
    // Start frames, never going back even if the file's times do.
    std::vector<std::int64_t> starts(n + 1, 0);
    for (std::size_t i = 1; i < n; ++i)
        starts[i] = std::max(starts[i - 1], FrameAt(record.frames[i].milliseconds, framesPerSecond));
    // The last frame lasts until the end; without one (or with one before it) it gets one frame.
    const std::int64_t end = record.hasEnd ? FrameAt(record.endMilliseconds, framesPerSecond) : 0;
    starts[n] = std::max(end, starts[n - 1] + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t count = starts[i + 1] - starts[i];
        if (count > 0)
            lines.push_back(record.frames[i].path + "*" + std::to_string(count));
    }
    return lines;
}
