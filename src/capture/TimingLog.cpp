#include "capture/TimingLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "capture/FrameName.h"

namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

bool Exists(const std::string& path) {
    struct stat st;
    // A dangling symbolic link counts as taken too: creating the file would follow it.
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

namespace {

// The timing file names of recordings by `pattern` in `folder`, without their number and
// ending: "folder/Frame" for Frame-%04d.jpg; number n is "folder/Frame-n.timing", 1 none.
std::string TimingFileStem(const std::string& folder, const std::string& pattern) {
    std::string plain = PatternWithoutNumber(pattern);
    std::string dir = WithSlash(folder);
    // A pattern with folders in it puts the frames (and so the timing file) into them.
    const std::size_t slash = plain.rfind('/');
    if (slash != std::string::npos) {
        dir += plain.substr(0, slash + 1);
        plain.erase(0, slash + 1);
    }
    const std::size_t dot = plain.rfind('.');
    if (dot != std::string::npos)
        plain.erase(dot);
    while (!plain.empty() && std::strchr("-_. ", plain.back()) != nullptr)
        plain.pop_back();
    if (plain.empty())
        plain = "Recording";
    return dir + plain;
}

constexpr int kTimingNames = 9999;

std::string TimingFileNumbered(const std::string& stem, int n) {
    return stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".timing";
}

} // namespace

std::string FreeTimingFileName(const std::string& folder, const std::string& pattern) {
    const std::string stem = TimingFileStem(folder, pattern);
    for (int n = 1; n <= kTimingNames; ++n) {
        const std::string name = TimingFileNumbered(stem, n);
        if (!Exists(name))
            return name;
    }
    return {};
}

std::string LatestTimingFileName(const std::string& folder, const std::string& pattern) {
    // A recording takes the first free name, which after a deletion can be a lower number than
    // an older recording's: the newest file tells, not the highest number.
    const std::string stem = TimingFileStem(folder, pattern);
    std::string latest;
    struct timespec newest {};
    for (int n = 1; n <= kTimingNames; ++n) {
        const std::string name = TimingFileNumbered(stem, n);
        struct stat st;
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (latest.empty() || st.st_mtim.tv_sec > newest.tv_sec ||
            (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec)) {
            latest = name;
            newest = st.st_mtim;
        }
    }
    return latest;
}

bool PatternCouldNameTimingFile(const std::string& pattern) {
    static constexpr char kEnding[] = ".timing";
    constexpr std::size_t n = sizeof kEnding - 1;
    const std::string plain = PatternWithoutNumber(pattern);
    return plain.size() >= n && plain.compare(plain.size() - n, n, kEnding) == 0;
}

Result<void> TimingLog::Open(const std::string& path) {
    // O_EXCL: an existing file is never overwritten, even one made since its name was chosen.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int why = errno;
        return Error{"Could not create timing file '" + path + "': " + std::strerror(why),
                     ErrorKind::WriteFailed, why};
    }
    std::FILE* f = fdopen(fd, "w");
    if (f == nullptr) {
        const int why = errno;
        close(fd);
        return Error{"Could not create timing file '" + path + "': " + std::strerror(why), ErrorKind::Failed,
                     why};
    }
    std::lock_guard lock(mutex_);
    file_.reset(f);
    path_ = path;
    const std::size_t slash = path.rfind('/');
    folder_ = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    failed_ = false;
    WriteLine("# tessaplume timing 1\n");
    return Success();
}

bool TimingLog::IsOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

bool TimingLog::Failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

void TimingLog::WriteLine(const std::string& line) {
    if (!file_)
        return;
    if (std::fputs(line.c_str(), file_.get()) < 0 || std::fflush(file_.get()) != 0)
        failed_ = true;
}

void TimingLog::Add(const std::string& framePath, std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    std::string name = framePath;
    if (!folder_.empty() && name.size() > folder_.size() && name.compare(0, folder_.size(), folder_) == 0 &&
        name.find('/', folder_.size()) == std::string::npos)
        name.erase(0, folder_.size());
    // A line end inside a name would split its line; such a name cannot be listed.
    if (name.find('\n') != std::string::npos)
        return;
    WriteLine(std::to_string(milliseconds) + "\t" + name + "\n");
}

void TimingLog::Close(std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    if (!file_)
        return;
    WriteLine("end\t" + std::to_string(milliseconds) + "\n");
    if (std::fclose(file_.release()) != 0)
        failed_ = true;
}
