// The desktop program as a user starts it: as a child process, on a private Xvfb server where it
// needs a display, and with no display at all where it must not need one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kProgram = std::string(TESSAPLUME_BINARY_DIR) + "/src/app/tessaplume";

// A child process. Its standard output is kept in a file when one is named; it is killed and
// waited for when the object goes, unless Wait has seen it end.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts `argv` with `env` set in (or, with a null value, taken out of) this process's
    // environment. `keepFd` stays open in the child.
    bool Start(const std::vector<std::string>& argv, const std::map<std::string, const char*>& env = {},
               const fs::path& output = {}, int keepFd = -1) {
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            for (const auto& [name, value] : env) {
                if (value != nullptr)
                    setenv(name.c_str(), value, 1);
                else
                    unsetenv(name.c_str());
            }
            if (keepFd >= 0)
                fcntl(keepFd, F_SETFD, 0);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            const int out =
                output.empty() ? devnull : open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            if (std::getenv("TESSAPLUME_TEST_VERBOSE") == nullptr)
                dup2(devnull, 2);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return true;
    }
    void Signal(int signalNumber) const { kill(pid_, signalNumber); }
    // The wait status once the child ends within `limit`; nullopt (and the child still running)
    // otherwise.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        for (auto waited = 0ms; waited <= limit; waited += 20ms) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
};

// An X server of the test's own; the display number comes back through -displayfd.
class Server {
  public:
    bool Start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        const bool started = child_.Start({"Xvfb", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                           "-noreset", "-displayfd", std::to_string(fds[1])},
                                          {}, {}, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (started && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        display_ = ":" + number;
        return true;
    }
    const std::string& Display() const { return display_; }

  private:
    Child child_;
    std::string display_;
};

bool Have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A settings folder and an output folder for one run of the program.
struct RunFolders {
    explicit RunFolders(const std::string& name)
        : root(fs::path(TESSAPLUME_BINARY_DIR) / "program-run" / name) {
        fs::remove_all(root);
        fs::create_directories(root / "config" / "Velmorant");
        fs::create_directories(root / "frames");
        // Every grab is written (CaptureIfDifferent=0), so frames keep coming on a still screen.
        std::ofstream(root / "config" / "Velmorant" / "Tessaplume.conf")
            << "[Settings]\nOutputFolder=" << (root / "frames").string() << "\nBaseFileName=Frame-%04d.png\n"
            << "SaveFileType=2\nDelay=40\nCaptureIfDifferent=0\nCaptRect=\"0,0,0,0\"\nCaptureBackend=x11\n";
    }
    std::map<std::string, const char*> Environment(const std::string& display) {
        display_ = display;
        config_ = (root / "config").string();
        return {{"DISPLAY", display_.c_str()},
                {"QT_QPA_PLATFORM", "xcb"},
                {"WAYLAND_DISPLAY", nullptr},
                {"XDG_CONFIG_HOME", config_.c_str()},
                {"XDG_RUNTIME_DIR", root.c_str()}};
    }
    std::set<std::string> FrameFiles() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root / "frames"))
            if (entry.path().extension() == ".png")
                names.insert(entry.path().filename().string());
        return names;
    }

    fs::path root;

  private:
    std::string display_, config_;
};

// The frame names the timing file lists, and its last line.
struct Timing {
    std::set<std::string> frames;
    std::string lastLine;
};
Timing ReadTiming(const fs::path& path) {
    Timing timing;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        timing.lastLine = line;
        const std::size_t tab = line.find('\t');
        if (!line.empty() && line[0] != '#' && tab != std::string::npos && line.rfind("end\t", 0) != 0)
            timing.frames.insert(line.substr(tab + 1));
    }
    return timing;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- Answers that need no display ----

struct AnswerCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* firstLine; // what standard output starts with
};

class ProgramAnswer : public testing::TestWithParam<AnswerCase> {};

TEST_P(ProgramAnswer, IsPrintedWithoutADisplay) {
    const AnswerCase& c = GetParam();
    const fs::path folder = fs::path(TESSAPLUME_BINARY_DIR) / "program-run" / c.name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Child program;
    // No display of any kind, and no platform chosen: Qt would fail to open one.
    ASSERT_TRUE(program.Start(argv,
                              {{"DISPLAY", nullptr},
                               {"WAYLAND_DISPLAY", nullptr},
                               {"QT_QPA_PLATFORM", nullptr},
                               {"XDG_CONFIG_HOME", folder.c_str()}},
                              folder / "stdout"));
    const std::optional<int> status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string out = ReadAll(folder / "stdout");
    EXPECT_EQ(out.substr(0, out.find('\n')), c.firstLine) << out;
    // Nothing else ran: no settings were written.
    EXPECT_FALSE(fs::exists(folder / "Velmorant"));
}

const char* const kUsageLine = "Usage: tessaplume [--start-recording] [Qt options]";

INSTANTIATE_TEST_SUITE_P(
    Arguments, ProgramAnswer,
    testing::Values(AnswerCase{"help", {"--help"}, kUsageLine}, AnswerCase{"h", {"-h"}, kUsageLine},
                    AnswerCase{"version", {"--version"}, "tessaplume 1.36"},
                    AnswerCase{"helpAfterAnOption", {"--start-recording", "--help"}, kUsageLine},
                    AnswerCase{"helpWinsOverVersion", {"--version", "-h"}, kUsageLine}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// ---- Ending a recording by a signal ----

struct SignalCase {
    const char* name;
    int signalNumber;
};

class ProgramSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(ProgramSignal, EndsTheRecordingWithACompleteTimingFile) {
    if (!Have("Xvfb"))
        GTEST_SKIP() << "needs Xvfb";
    const SignalCase& c = GetParam();
    Server server;
    ASSERT_TRUE(server.Start());
    RunFolders run(c.name);
    Child program;
    ASSERT_TRUE(program.Start({kProgram, "--start-recording"}, run.Environment(server.Display())));
    // Some frames, with writes surely still going on when the signal comes.
    for (int i = 0; i < 300 && run.FrameFiles().size() < 5; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(run.FrameFiles().size(), 5u) << "no recording started";
    program.Signal(c.signalNumber);
    const std::optional<int> status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";

    // It ends as a program ended by that signal does, but only after the recording is closed.
    EXPECT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) {
        EXPECT_EQ(WTERMSIG(*status), c.signalNumber);
    }
    const Timing timing = ReadTiming(run.root / "frames" / "Frame.timing");
    EXPECT_EQ(timing.lastLine.rfind("end\t", 0), 0u) << "last line: " << timing.lastLine;
    EXPECT_EQ(timing.frames, run.FrameFiles());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal,
                         testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT},
                                         SignalCase{"SIGHUP", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

} // namespace
