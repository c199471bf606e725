// A real browser plays what tessaplume-build writes: headless Chromium loads the MP4 and the
// WebM of a recording in <video>, and each frame it shows at a given time is the picture the
// timing file gives for that time.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kBuilder = std::string(TESSAPLUME_BINARY_DIR) + "/src/avibuild/cli/tessaplume-build";

std::string Chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 512> buffer;
        while (std::fgets(buffer.data(), buffer.size(), pipe))
            out += buffer.data();
        ::pclose(pipe);
    }
    return out;
}

TEST(ClipInBrowser, ChromiumPlaysMp4AndWebmAtTheRecordedTimes) {
    const std::string chromium = Chromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed";
    const fs::path dir = fs::temp_directory_path() / ("clip_browser_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Three screens of a desktop: a window with lines of "text" on a gradient, moved about.
    const char* window = "-size 320x240 -depth 8 gradient:white-skyblue -fill white";
    const std::string make =
        "cd " + dir.string() + " && " + "convert " + window +
        " -draw 'rectangle 20,20 200,140' -fill gray30 -draw 'rectangle 30,30 190,40' "
        "-draw 'rectangle 30,50 150,58' -draw 'rectangle 30,66 170,74' a.png && convert " +
        window +
        " -draw 'rectangle 100,80 280,200' -fill gray30 -draw 'rectangle 110,90 270,100' "
        "-draw 'rectangle 110,110 230,118' b.png && convert " +
        window + " -draw 'rectangle 60,120 240,230' -fill navy -draw 'rectangle 70,130 230,140' c.png";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ofstream(dir / "rec.timing")
        << "# tessaplume timing 1\n0\ta.png\n400\tb.png\n1130\tc.png\nend\t2000\n";
    for (const char* file : {"v.mp4", "v.webm"}) {
        const std::string build =
            "cd " + dir.string() + " && " + kBuilder + " --timing rec.timing -o " + file;
        ASSERT_EQ(std::system(build.c_str()), 0) << build;
    }
    fs::copy_file(fs::path(TEST_SOURCE_DIR) / "clip_player_page.html", dir / "page.html");

    // Times where frames on a grid of the default rate (1/3 s) would show another picture than
    // the recorded times do: at 0.36 s the grid has moved on to b, at 1.05 s to c.
    const struct {
        double time;
        const char* picture;
    } checks[] = {{0.1, "a.png"},  {0.36, "a.png"}, {0.43, "b.png"},
                  {1.05, "b.png"}, {1.16, "c.png"}, {1.9, "c.png"}};
    std::string what = R"({"files":["v.mp4","v.webm"],"checks":[)";
    for (const auto& c : checks)
        what += std::string(what.back() == '[' ? "" : ",") + "[" + std::to_string(c.time) + ",\"" +
                c.picture + "\"]";
    what += "]}";
    std::string hash;
    for (const char ch : what) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(ch));
        hash += std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' ? std::string(1, ch) : escaped;
    }
    const std::string out =
        Output("/usr/bin/python3 " + std::string(TEST_SOURCE_DIR) + "/browser_eval.py " + chromium +
               " 'file://" + (dir / "page.html").string() + "#" + hash + "' 25");
    fs::remove_all(dir);

    // "FILE TIME PICTURE PSNR" lines by file, time and picture; durations and sizes by file.
    std::map<std::string, std::map<double, std::map<std::string, double>>> psnr;
    std::map<std::string, double> duration;
    std::map<std::string, std::string> size;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind("error", 0), std::string::npos) << out;
        std::istringstream words(line);
        std::string file, second;
        words >> file >> second;
        if (second == "duration") {
            words >> duration[file];
        } else if (second == "size") {
            std::string w, h;
            words >> w >> h;
            size[file] = w + "x" + h;
        } else {
            std::string picture;
            double value = 0;
            words >> picture >> value;
            psnr[file][std::stod(second)][picture] = value;
        }
    }
    for (const char* file : {"v.mp4", "v.webm"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(duration.count(file), 1u) << out;
        EXPECT_NEAR(duration[file], 2.0, 1.0 / 30); // the recording's length, within a frame
        EXPECT_EQ(size[file], "320x240");
        for (const auto& c : checks) {
            SCOPED_TRACE(c.time);
            const std::map<std::string, double>& against = psnr[file][std::stod(std::to_string(c.time))];
            ASSERT_EQ(against.size(), 3u) << out;
            EXPECT_GE(against.at(c.picture), 35.0);
            // The other pictures are far from it: the frame is the one for this time.
            for (const auto& [picture, value] : against) {
                if (picture != c.picture) {
                    EXPECT_LT(value, against.at(c.picture) - 5) << picture;
                }
            }
        }
    }
}

} // namespace
