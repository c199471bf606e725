#include "capture/cli/RestoreTokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

Error TokenError(const std::string& what, const std::string& path, int systemError) {
    Error error{"cannot " + what + " the portal's restore token in '" + path + "'", ErrorKind::Failed,
                systemError};
    if (systemError != 0)
        error.message += " (" + error.SystemReason() + ")";
    return error;
}

// Writes all of `text` to `fd`; false, with errno set, when the system refused.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string DefaultRestoreTokenPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    fs::path base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            return {};
        base = fs::path(home) / ".local" / "state";
    }
    return (base / "tessaplume" / "record-portal-token").string();
}

Result<std::string> ReadRestoreToken(const std::string& path) {
    if (path.empty())
        return std::string();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::string();
        return TokenError("read", path, errno);
    }
    // A token is short; more than this is not a file this program wrote.
    std::string text(4096, '\0');
    std::size_t have = 0;
    for (;;) {
        const ssize_t n = read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int why = errno;
            close(fd);
            return TokenError("read", path, why);
        }
        have += static_cast<std::size_t>(n);
        if (n == 0 || have == text.size())
            break;
    }
    close(fd);
    text.resize(have);
    // The first line; whatever else a hand-edited file holds (a carriage return, blanks) is not
    // part of the token.
    text.erase(std::min(text.find('\n'), text.size()));
    const std::size_t end = text.find_last_not_of(" \t\r");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

Result<void> WriteRestoreToken(const std::string& path, const std::string& token) {
    if (path.empty())
        return Success();
    // The token's own folder is made readable by the user only; the folders above it as usual.
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty() && !fs::is_directory(folder)) {
        std::error_code ec;
        if (folder.has_parent_path())
            fs::create_directories(folder.parent_path(), ec);
        if (ec)
            return TokenError("keep", path, ec.value());
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return TokenError("keep", path, errno);
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return TokenError("keep", path, errno);
    // mkostemp makes the file readable by the user only, which suits a token.
    const bool written = WriteAll(fd, token + "\n") && fsync(fd) == 0;
    const int writeError = errno;
    if (close(fd) != 0 || !written) {
        const int why = written ? errno : writeError;
        unlink(temporary.c_str());
        return TokenError("keep", path, why);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int why = errno;
        unlink(temporary.c_str());
        return TokenError("keep", path, why);
    }
    return Success();
}
