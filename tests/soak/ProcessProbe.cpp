/*
 * Reads a process's resident size, peak resident size and open descriptor count from /proc, prints
 * a series of such samples as a table, and judges growth between two samples. SampleProcess fills
 * what it can read and leaves -1 elsewhere, and GrowthBetween declines to judge when either sample
 * has such a gap.
 */
#include "ProcessProbe.h"

#include <cstring>
#include <dirent.h>
#include <memory>

namespace {

// These unique_ptr deleters close the directory and the status file on every return path.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// pid 0 stands for this process and uses /proc/self.
std::string ProcPath(pid_t pid, const char* what) {
    return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + what;
}

} // namespace

ProcessSample SampleProcess(pid_t pid, std::uint64_t step) {
    ProcessSample sample;
    sample.step = step;
    // Lines that match neither field are skipped, and a field with no matching line keeps -1.
    if (std::unique_ptr<std::FILE, FileCloser> status{std::fopen(ProcPath(pid, "status").c_str(), "r")}) {
        char line[256];
        while (std::fgets(line, sizeof line, status.get())) {
            long value = 0;
            if (std::sscanf(line, "VmRSS: %ld kB", &value) == 1)
                sample.rssKiB = value;
            else if (std::sscanf(line, "VmHWM: %ld kB", &value) == 1)
                sample.peakKiB = value;
        }
    }
    if (std::unique_ptr<DIR, DirCloser> dir{::opendir(ProcPath(pid, "fd").c_str())}) {
        int count = 0;
        // Counting only names that do not begin with a dot skips "." and "..".
        while (const dirent* entry = ::readdir(dir.get()))
            count += entry->d_name[0] != '.';
        // Reading our own table holds one descriptor open for the directory itself.
        sample.fds = pid == 0 ? count - 1 : count;
    }
    return sample;
}

void PrintSamples(std::FILE* out, const char* stepName, const std::vector<ProcessSample>& samples) {
    std::fprintf(out, "%10s %12s %12s %6s\n", stepName, "RSS KiB", "peak KiB", "fds");
    for (const ProcessSample& s : samples)
        std::fprintf(out, "%10llu %12ld %12ld %6d\n", static_cast<unsigned long long>(s.step), s.rssKiB,
                     s.peakKiB, s.fds);
}

std::string GrowthBetween(const ProcessSample& first, const ProcessSample& last, long slackKiB, int fdSlack) {
    std::string growth;
    if (first.rssKiB < 0 || last.rssKiB < 0 || first.fds < 0 || last.fds < 0)
        return "the process could not be sampled";
    // With fdSlack 2, going from 10 to 12 descriptors passes and 13 is reported; each finding ends
    // with "; ".
    if (last.fds > first.fds + fdSlack)
        growth += "open files " + std::to_string(first.fds) + " -> " + std::to_string(last.fds) + "; ";
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed blocks in quarantine (up to 256 MiB) and the programs under
    // watch are built the same way: their resident size says nothing about leaks, which the
    // sanitizer's own leak check reports instead.
    return growth;
#endif
    // Sizes are in KiB: with a slack of 2048, 100000 rising to 102048 passes and 102049 is
    // reported.
    if (last.rssKiB > first.rssKiB + slackKiB)
        growth += "RSS " + std::to_string(first.rssKiB) + " -> " + std::to_string(last.rssKiB) + " KiB; ";
    if (last.peakKiB > first.peakKiB + slackKiB)
        growth +=
            "peak RSS " + std::to_string(first.peakKiB) + " -> " + std::to_string(last.peakKiB) + " KiB; ";
    return growth;
}
