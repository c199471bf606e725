#pragma once
// What a long run is watched for: the resident memory and the open file descriptors of a
// process, read from /proc, and a table of them taken at checkpoints.

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessSample {
    std::uint64_t step = 0; // frames (or lines) done when the sample was taken
    long rssKiB = -1;       // VmRSS
    long peakKiB = -1;      // VmHWM: the largest resident size so far
    int fds = -1;           // entries of /proc/<pid>/fd
};

// A sample of process `pid` (0 for this process); -1 in the fields that could not be read.
ProcessSample SampleProcess(pid_t pid, std::uint64_t step);

// Prints the samples as a table.
void PrintSamples(std::FILE* out, const char* stepName, const std::vector<ProcessSample>& samples);

// Compares the first sample with the last: the open file descriptors may not have grown by more
// than `fdSlack` (files a worker thread happens to hold open at the moment of a sample) and the
// resident size (now and peak) by more than `slackKiB`. An empty text when the run stayed flat,
// otherwise what grew. In an AddressSanitizer build only the descriptors are compared.
std::string GrowthBetween(const ProcessSample& first, const ProcessSample& last, long slackKiB, int fdSlack);
