// tessaplume-build under faults: a disk that fills up during the build, and a build killed with
// SIGKILL at fixed points of its run. The videos left behind are read back with ffprobe and
// ffmpeg, which nobody here wrote, and compared frame by frame with an undisturbed build. Each
// compressor is a case of its own, so that ctest can run them side by side.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kBuilder = std::string(TESSAPLUME_BINARY_DIR) + "/src/avibuild/cli/tessaplume-build";

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The MD5 of every decoded frame, in order, as ffmpeg's framemd5 muxer gives them. Empty with
// `errors` set when ffmpeg complained about anything.
std::vector<std::string> FrameDigests(const fs::path& avi, std::string& errors) {
    const std::string out =
        Capture("ffmpeg -v error -i '" + avi.string() + "' -f framemd5 - 2>'" + avi.string() + ".err'");
    std::ifstream err(avi.string() + ".err");
    errors.assign(std::istreambuf_iterator<char>(err), {});
    std::vector<std::string> digests;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        digests.push_back(line.substr(line.rfind(',') + 1));
    }
    return digests;
}

// ffprobe's count of decoded frames; -1 when it reported an error.
int ProbedFrames(const fs::path& avi) {
    const std::string out = Capture("ffprobe -v error -count_frames -select_streams v -show_entries "
                                    "stream=nb_read_frames -of csv=p=0 '" +
                                    avi.string() + "' 2>&1");
    char* end = nullptr;
    const long frames = std::strtol(out.c_str(), &end, 10);
    return end != out.c_str() && (*end == '\n' || *end == ',') ? int(frames) : -1;
}

// The frames OpenCV's own AVI reader finds in each file (it reads Motion JPEG streams only, and
// only through the idx1 after the first movi list); -1 for a file that does not open. All files
// are read by one start of the script, as loading OpenCV takes far longer than reading them.
// Debian's OpenCV module belongs to the system's Python, whichever python3 comes first on PATH.
std::vector<int> OpenCvMjpegFrames(const std::vector<fs::path>& avis) {
    std::string command = std::string("/usr/bin/python3 '") + OPENCV_FRAMES_SCRIPT + "' --count mjpeg";
    for (const fs::path& avi : avis)
        command += " '" + avi.string() + "'";
    // OpenCV says why a file does not open on standard error; the lines counted are on standard
    // output, one for each file.
    std::istringstream lines(Capture(command + " 2>/dev/null"));
    std::vector<int> counts;
    for (std::string line; counts.size() < avis.size() && std::getline(lines, line);) {
        char* end = nullptr;
        const long frames = std::strtol(line.c_str(), &end, 10);
        counts.push_back(end != line.c_str() && *end == ' ' ? int(frames) : -1);
    }
    counts.resize(avis.size(), -1);
    return counts;
}

struct Child {
    pid_t pid = -1;
    int framesOut = -1; // read end of the child's standard output
};

// Starts tessaplume-build in `dir` with standard output on a pipe and standard error in
// stderr.txt. `fileSizeLimit` (bytes, 0 for none) makes every file larger than it unwritable
// for the child, as a full disk would; SIGXFSZ is ignored so that writes fail instead.
Child Start(const fs::path& dir, const std::vector<std::string>& args, rlim_t fileSizeLimit = 0) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(126);
        const std::string err = (dir / "stderr.txt").string();
        if (!std::freopen(err.c_str(), "w", stderr))
            ::_exit(126);
        if (fileSizeLimit != 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(kBuilder.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kBuilder.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Reads "frame N" lines until the child has printed `until` frames (or to the end when
// `until` is 0); returns the last N seen.
int ReadFrames(FILE* out, int until) {
    int last = 0;
    char line[64];
    while ((until == 0 || last < until) && std::fgets(line, sizeof line, out)) {
        int n = 0;
        if (std::sscanf(line, "frame %d", &n) == 1)
            last = n;
    }
    return last;
}

// Waits at most `seconds` for the child; a child still running then is killed and counted as
// hanging (-2).
int WaitAtMost(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(50000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -2;
}

int Wait(pid_t pid, bool& signalled) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    signalled = WIFSIGNALED(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CliFault : public ::testing::Test {
  protected:
    void SetUp() override {
        // A parameterised case's name holds a slash ("...LastSecond/raw"): it must not make a
        // folder inside a folder, which TearDown would leave behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("cli_fault_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Two different pictures, so that a frame out of place or lost shows in the digests.
        ASSERT_EQ(std::system(("cd " + dir_.string() +
                               " && convert -size 96x64 gradient:red-blue a.jpg && convert -size 96x64 "
                               "-seed 5 plasma:fractal b.jpg")
                                  .c_str()),
                  0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A list of `pairs` times "a.jpg", "b.jpg".
    std::string List(int pairs) {
        const std::string name = "l" + std::to_string(pairs) + ".txt";
        std::ofstream list(dir_ / name);
        for (int i = 0; i < pairs; ++i)
            list << "a.jpg\nb.jpg\n";
        return name;
    }
    std::string Stderr() {
        std::ifstream in(dir_ / "stderr.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The digests of an undisturbed build of the same frames.
    std::vector<std::string> Reference(const std::vector<std::string>& codecArgs, int pairs) {
        std::vector<std::string> args = codecArgs;
        args.insert(args.end(), {"-o", "reference.avi", List(pairs)});
        const Child child = Start(dir_, args);
        ::close(child.framesOut);
        bool signalled = false;
        EXPECT_EQ(Wait(child.pid, signalled), 0) << Stderr();
        std::string errors;
        std::vector<std::string> digests = FrameDigests(dir_ / "reference.avi", errors);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(digests.size(), std::size_t(2 * pairs));
        return digests;
    }

    fs::path dir_;
};

struct CodecCase {
    std::vector<std::string> args;
    int rate;
};

const CodecCase kCodecs[] = {
    {{"-c", "raw", "-r", "25"}, 25},
    {{"-c", "mjpeg", "-r", "10"}, 10},
    {{"-c", "h264", "-r", "5"}, 5},
};

// The cases that run once for each compressor of kCodecs, named after it.
class CliFaultPerCodec : public CliFault, public ::testing::WithParamInterface<CodecCase> {};

std::string CodecName(const ::testing::TestParamInfo<CodecCase>& info) {
    return info.param.args[1];
}

TEST_P(CliFaultPerCodec, AFullDiskEndsTheBuildAndKeepsEveryFrameWrittenBeforeIt) {
    const CodecCase& codec = GetParam();
    const std::vector<std::string> reference = Reference(codec.args, 1000);
    const std::string good = Contents(dir_ / "reference.avi");
    // The limit lets the headers and some frames through: 96 x 64 x 3 = 18 KiB a raw frame.
    for (const rlim_t limit : {rlim_t(120 * 1024), rlim_t(300 * 1024)}) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        // A good video of an earlier build is where the failed one would go.
        fs::copy_file(dir_ / "reference.avi", dir_ / "full.avi", fs::copy_options::overwrite_existing);
        std::vector<std::string> args = codec.args;
        args.insert(args.end(), {"--print-frames", "-o", "full.avi", List(1000)});
        const Child child = Start(dir_, args, limit);
        FILE* out = ::fdopen(child.framesOut, "r");
        const int printed = ReadFrames(out, 0);
        std::fclose(out);
        bool signalled = false;
        EXPECT_EQ(Wait(child.pid, signalled), 1);
        EXPECT_FALSE(signalled) << "a full disk must not kill the builder";
        // The summary counts the frames in the file; frames still inside the compressor when
        // the disk filled up (less than a second of them) were announced but are not there.
        // One frame may be there unannounced: its chunk went in whole and the index checkpoint
        // written after it found the disk full, so the write failed but a player finds it.
        const std::string err = Stderr();
        const std::string failed = "failed: a frame could not be written: ";
        const std::size_t at = err.find(failed);
        ASSERT_NE(at, std::string::npos) << err;
        const int stored = std::atoi(err.c_str() + at + failed.size());
        EXPECT_GT(stored, 0);
        EXPECT_LE(stored, printed + 1);
        EXPECT_LT(printed - stored, codec.rate);

        // The failed build does not replace the good video: its frames are beside it.
        EXPECT_EQ(Contents(dir_ / "full.avi"), good);
        EXPECT_NE(
            err.find("its frames are in 'full.avi.partial'; the previous 'full.avi' was left as it was"),
            std::string::npos)
            << err;
        const fs::path partial = dir_ / "full.avi.partial";
        std::string errors;
        const std::vector<std::string> digests = FrameDigests(partial, errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(digests.size(), std::size_t(stored)) << "every frame reported written plays";
        EXPECT_EQ(ProbedFrames(partial), stored);
        for (std::size_t i = 0; i < digests.size(); ++i)
            EXPECT_EQ(digests[i], reference[i]) << "frame " << i;
        EXPECT_LE(fs::file_size(partial), limit);
        fs::remove(partial);
    }
}

TEST_F(CliFault, AFullDiskBeforeTheFirstFrameSaysSoAndLeavesNothing) {
    // The headers alone are larger than the limit.
    const Child child = Start(dir_, {"-o", "full.avi", "a.jpg", "b.jpg"}, 4096);
    ::close(child.framesOut);
    bool signalled = false;
    EXPECT_EQ(Wait(child.pid, signalled), 1);
    const std::string err = Stderr();
    EXPECT_NE(err.find(std::string("full.avi failed: ") + std::strerror(EFBIG)), std::string::npos) << err;
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().extension() == ".avi" ||
                      entry.path().string().find(".partial") != std::string::npos,
                  false)
            << entry.path();
}

// Every frame fits, the index after them does not: the frames still play, but the build failed
// and says so (a file without its index cannot be searched).
TEST_F(CliFault, AFullDiskAtTheIndexFailsTheBuild) {
    const std::vector<std::string> args{"-c", "raw", "-o", "whole.avi", "a.jpg", "b.jpg"};
    Child child = Start(dir_, args);
    ::close(child.framesOut);
    bool signalled = false;
    ASSERT_EQ(Wait(child.pid, signalled), 0) << Stderr();
    const auto whole = static_cast<rlim_t>(fs::file_size(dir_ / "whole.avi"));

    child = Start(dir_, {"-c", "raw", "-o", "cut.avi", "a.jpg", "b.jpg"}, whole - 8);
    ::close(child.framesOut);
    EXPECT_EQ(Wait(child.pid, signalled), 1);
    const std::string err = Stderr();
    EXPECT_NE(err.find(std::string("cut.avi failed: the file could not be completed: 2 frames (") +
                       std::strerror(EFBIG) + ")"),
              std::string::npos)
        << err;
    // Without an earlier video nothing is put in its place: the frames are in the temporary file.
    EXPECT_NE(err.find("its frames are in 'cut.avi.partial'; no 'cut.avi' was made"), std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(dir_ / "cut.avi"));
    EXPECT_EQ(ProbedFrames(dir_ / "cut.avi.partial"), 2);
}

TEST_F(CliFault, StopSignalsEndABuildThatWaitsForAPicture) {
    // Nobody ever writes to the pipe named as the second picture: reading it blocks for ever.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.jpg").c_str(), 0600), 0);
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const Child child =
            Start(dir_, {"--print-frames", "-o", "waiting.avi", "a.jpg", "pipe.jpg", "b.jpg"});
        FILE* out = ::fdopen(child.framesOut, "r");
        ASSERT_EQ(ReadFrames(out, 1), 1) << Stderr();
        std::fclose(out);
        ::usleep(300000); // the build is waiting for the pipe now
        ::kill(child.pid, c.signal);
        EXPECT_EQ(WaitAtMost(child.pid, 10), c.status) << Stderr();
        EXPECT_EQ(ProbedFrames(dir_ / "waiting.avi"), 1) << "the file is completed";
        EXPECT_FALSE(fs::exists(dir_ / "waiting.avi.partial"));
        fs::remove(dir_ / "waiting.avi");
    }
}

// A stop while the list is still being read ends the program at once, with nothing made: here the
// list file is a pipe nobody writes to, so its reading never ends by itself.
TEST_F(CliFault, StopSignalsEndABuildWhoseListIsStillBeingRead) {
    ASSERT_EQ(::mkfifo((dir_ / "pipe.lst").c_str(), 0600), 0);
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        const Child child = Start(dir_, {"-o", "never.avi", "a.jpg", "pipe.lst"});
        ::close(child.framesOut);
        ::usleep(300000);
        ::kill(child.pid, c.signal);
        EXPECT_EQ(WaitAtMost(child.pid, 2), c.status) << Stderr();
        EXPECT_NE(Stderr().find("no file was made"), std::string::npos) << Stderr();
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().string().find("never.avi"), std::string::npos) << entry.path();
    }
}

TEST_F(CliFault, ASecondCtrlCEndsAtOnceAndLeavesAReadableFile) {
    // A picture line writes all its copies before a Stop takes effect: a long one outlasts the
    // first Ctrl+C. The size limit ends it anyway, with status 1, should the second one fail.
    const Child child =
        Start(dir_, {"--print-frames", "-r", "5", "-o", "twice.avi", "a.jpg*1000000"}, rlim_t(256) << 20);
    FILE* out = ::fdopen(child.framesOut, "r");
    ASSERT_EQ(ReadFrames(out, 50), 50) << Stderr();
    ::kill(child.pid, SIGINT);
    ::usleep(100000);
    ::kill(child.pid, SIGINT);
    EXPECT_EQ(WaitAtMost(child.pid, 10), 130) << Stderr();
    std::fclose(out);
    EXPECT_NE(Stderr().find("interrupted again"), std::string::npos) << Stderr();
    EXPECT_FALSE(fs::exists(dir_ / "twice.avi"));
    EXPECT_GE(ProbedFrames(dir_ / "twice.avi.partial"), 45);
}

// Where the kill falls: just after the builder announces frame `frame`, plus a pause of
// `pauseMicros`, so that it falls at different moments of a frame's write. The points are fixed,
// so every run tests the same moments:
//   frame 1 at once        the headers are on disk, the first frame may be inside the compressor;
//   frame 2                the first frame is written or being written;
//   one second's frames    the first index checkpoint (an idx1 copy and the headers) is due;
//   that and one more      the checkpoint is being written or just done;
//   frame 97               the middle of the run, several checkpoints in;
//   frame 200              the end of the frames the reference build covers.
struct KillPoint {
    int frame;
    unsigned pauseMicros;
};

std::vector<KillPoint> KillPoints(int rate) {
    return {{1, 0}, {2, 700}, {rate, 0}, {rate + 1, 1500}, {97, 2300}, {200, 3000}};
}

TEST_P(CliFaultPerCodec, AKilledBuildKeepsAllButItsLastSecond) {
    constexpr int kPairs = 2000; // far more than a run reaches before it is killed
    const CodecCase& codec = GetParam();
    const std::vector<std::string> reference = Reference(codec.args, 200);
    struct Left {
        fs::path file;
        int target, printed, atMost, frames;
    };
    std::vector<Left> forOpenCv;
    for (const KillPoint point : KillPoints(codec.rate)) {
        const int target = point.frame;
        SCOPED_TRACE("killed " + std::to_string(point.pauseMicros) + " us after frame " +
                     std::to_string(target));
        std::vector<std::string> args = codec.args;
        args.insert(args.end(), {"--print-frames", "-o", "killed.avi", List(kPairs)});
        const Child child = Start(dir_, args);
        FILE* out = ::fdopen(child.framesOut, "r");
        ASSERT_EQ(ReadFrames(out, target), target) << Stderr();
        ::usleep(point.pauseMicros);
        ::kill(child.pid, SIGKILL);
        bool signalled = false;
        Wait(child.pid, signalled);
        ASSERT_TRUE(signalled);
        // Every "frame N" the builder printed before it died is still in the pipe.
        const int printed = std::max(target, ReadFrames(out, 0));
        std::fclose(out);

        // The frame after the last one printed may have been written, not yet announced.
        const int atMost = printed + 1;
        // A killed build never reaches the point where its file is put in place: what it
        // wrote is in the temporary file beside the output.
        const fs::path partial = dir_ / "killed.avi.partial";
        EXPECT_FALSE(fs::exists(dir_ / "killed.avi"));
        std::string errors;
        const std::vector<std::string> digests = FrameDigests(partial, errors);
        if (digests.empty() && atMost <= codec.rate) {
            // Every frame may still have been inside the compressor (less than a second of
            // them); a file without a single frame tells a reader nothing of the picture
            // format, so it cannot be decoded, only found.
            EXPECT_TRUE(fs::exists(partial));
            fs::remove(partial);
            continue;
        }
        EXPECT_EQ(errors, "");
        EXPECT_GE(int(digests.size()), atMost - codec.rate) << "printed " << printed;
        EXPECT_LE(int(digests.size()), atMost);
        EXPECT_EQ(ProbedFrames(partial), int(digests.size()));
        if (codec.args[1] == "mjpeg") {
            // Kept for OpenCV's reader, which reads every round's file at the end.
            const fs::path kept = dir_ / ("killed-" + std::to_string(target) + ".avi");
            fs::rename(partial, kept);
            forOpenCv.push_back({kept, target, printed, atMost, int(digests.size())});
        }
        fs::remove(partial);
        for (std::size_t i = 0; i < digests.size() && i < reference.size(); ++i)
            EXPECT_EQ(digests[i], reference[i]) << "frame " << i;
    }
    // OpenCV's own reader goes by the idx1 of the last checkpoint that wrote one. A file whose
    // first second was announced has one; with frames as small as these, later copies are written
    // less often than every second (AviFileWriter::Idx1CopyAffordable), so it may hold fewer
    // frames than the other indexes, never more.
    std::vector<fs::path> files;
    for (const Left& left : forOpenCv)
        files.push_back(left.file);
    const std::vector<int> counts = OpenCvMjpegFrames(files);
    for (std::size_t i = 0; i < forOpenCv.size(); ++i) {
        const Left& left = forOpenCv[i];
        SCOPED_TRACE("killed after frame " + std::to_string(left.target) + ", printed " +
                     std::to_string(left.printed));
        // Before a whole second was announced the first checkpoint may not have run: such a
        // file may have no idx1, which this reader needs to open it at all.
        EXPECT_GE(counts[i], left.printed >= codec.rate ? 1 : -1);
        EXPECT_LE(counts[i], left.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CliFaultPerCodec, ::testing::ValuesIn(kCodecs), CodecName);

} // namespace
