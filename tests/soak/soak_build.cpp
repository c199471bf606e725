// A long build through tessaplume-build: a generated list of LINES lines (pictures of the three
// kinds, some repeated, comments between them) built with CODEC. The builder's memory and open
// files are sampled from /proc every EVERY frames it reports; the run fails when they grew
// between the first sample and the last, when the build fails, or when ffprobe does not find
// every frame in the video.
//
//   soak_build LINES EVERY [CODEC]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProcessProbe.h"

namespace fs = std::filesystem;

extern char** environ;

// The builder reads coming pictures on two threads, each of which may hold a file open when a
// sample is taken.
constexpr int kReadAheadFiles = 2;

namespace {

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

std::string Output(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 10000;
    const long every = argc > 2 ? std::atol(argv[2]) : 1000;
    const std::string codec = argc > 3 ? argv[3] : "mjpeg";
    if (lines < 2 * every || every < 1) {
        std::fprintf(stderr, "usage: soak_build LINES EVERY [CODEC] (LINES at least twice EVERY)\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("soak_build_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (Shell("cd '" + dir.string() +
              "' && convert -size 160x120 gradient:red-blue a.jpg && convert -seed 4 -size 160x120 plasma:fractal "
              "b.png && convert -size 160x120 pattern:checkerboard BMP3:c.bmp") != 0) {
        std::fprintf(stderr, "soak_build: ImageMagick could not make the pictures\n");
        return 2;
    }
    long expected = 0;
    {
        std::ofstream list(dir / "soak.txt");
        const std::string pictures[] = {(dir / "a.jpg").string(), (dir / "b.png").string(),
                                        (dir / "c.bmp").string()};
        for (long i = 0; i < lines; ++i) {
            if (i % 100 == 99) {
                list << "; line " << i << "\n";
            } else if (i % 50 == 49) {
                list << pictures[i % 3] << "*2\n";
                expected += 2;
            } else {
                list << pictures[i % 3] << "\n";
                ++expected;
            }
        }
    }

    int fds[2];
    if (::pipe(fds) != 0)
        return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string builder = std::string(TESSAPLUME_BINARY_DIR) + "/src/avibuild/cli/tessaplume-build";
    const std::string list = (dir / "soak.txt").string(), avi = (dir / "soak.avi").string();
    const char* args[] = {builder.c_str(), "--print-frames", "-r",   "25", "-c", codec.c_str(), "-o",
                          avi.c_str(),     list.c_str(),     nullptr};
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, builder.c_str(), &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "soak_build: cannot start %s\n", builder.c_str());
        return 2;
    }

    std::vector<ProcessSample> samples;
    std::FILE* out = ::fdopen(fds[0], "r");
    char line[64];
    long frames = 0;
    while (std::fgets(line, sizeof line, out)) {
        // The last frame is not sampled: the builder is already closing the file and ending.
        if (std::sscanf(line, "frame %ld", &frames) == 1 && frames % every == 0 && frames < expected)
            samples.push_back(SampleProcess(pid, std::uint64_t(frames)));
    }
    std::fclose(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const long probed = std::atol(Output("ffprobe -v error -count_frames -select_streams v -show_entries "
                                         "stream=nb_read_frames -of csv=p=0 '" +
                                         avi + "'")
                                      .c_str());
    fs::remove_all(dir);

    PrintSamples(stdout, "frames", samples);
    std::printf("lines %ld, frames expected %ld, reported %ld, read back by ffprobe %ld, exit status %d\n",
                lines, expected, frames, probed, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    bool ok = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || frames != expected || probed != expected) {
        std::printf("LOST: the build did not deliver every frame\n");
        ok = false;
    }
    if (samples.size() < 2) {
        std::printf("too few samples\n");
        return 1;
    }
    const std::string growth = GrowthBetween(samples.front(), samples.back(), 2048, kReadAheadFiles);
    if (!growth.empty()) {
        std::printf("GREW: %s\n", growth.c_str());
        ok = false;
    }
    return ok ? 0 : 1;
}
