/*
 * Reads a list file in 8 KiB chunks and cuts it into lines at each '\n', dropping one '\r' before
 * it. The file is owned by a unique_ptr with an fclose deleter, so every return closes it. The
 * first line past kMaxListLineBytes stops the read; a failed open or read returns errno's text.
 */
#include "avibuild/ListFileLines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

Result<std::vector<std::string>> ReadListFileLines(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return Error{std::strerror(errno)};
    std::vector<std::string> read;
    std::string line;
    bool open = false; // a line has begun and has not been ended yet
    auto tooLong = [&] { return Error{"line " + std::to_string(read.size() + 1) + " is longer than 1 MiB"}; };
    auto endLine = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Checked after the '\r' is removed, so exactly 1 MiB of text followed by "\r\n" is
        // accepted.
        if (line.size() > kMaxListLineBytes)
            return false;
        read.push_back(std::move(line));
        line.clear();
        open = false;
        return true;
    };
    char buffer[8192];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        for (std::size_t i = 0; i < count; ++i) {
            if (buffer[i] == '\n') {
                if (!endLine())
                    return tooLong();
            } else {
                // One byte more than the limit may be the "\r" of a "\r\n" line end.
                if (line.size() > kMaxListLineBytes)
                    return tooLong();
                line += buffer[i];
                open = true;
            }
        }
    }
    // A zero count from fread means either end of file or a read error; ferror tells which.
    if (std::ferror(file.get()))
        return Error{std::strerror(errno)};
    if (open && !endLine())
        return tooLong();
    return read;
}
