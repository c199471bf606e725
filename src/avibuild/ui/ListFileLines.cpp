/*
 * Reads a list file in 8 KB chunks, splits it on '\n' and drops one '\r' before each line end.
 * Lines gather in a local vector and reach the caller's list only after the whole file has been
 * read without error.
 */
#include "avibuild/ui/ListFileLines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

bool ReadListFileLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<std::string> read;
    std::string line;
    // open tells an unterminated last line apart from a file that ends in '\n', which must add no
    // empty line.
    bool open = false; // a line has begun and has not been ended yet
    char buffer[8192];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        for (std::size_t i = 0; i < count; ++i) {
            if (buffer[i] == '\n') {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                read.push_back(std::move(line));
                line.clear();
                open = false;
            } else {
                line += buffer[i];
                open = true;
            }
        }
    }
    // A read error can only be told here, because fread returns 0 both at the end and on failure;
    // the lines read so far are dropped.
    if (std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    if (open) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        read.push_back(std::move(line));
    }
    lines.insert(lines.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    return true;
}
