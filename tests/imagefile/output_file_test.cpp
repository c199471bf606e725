// Hidden files beside a picture's name, and the move to that name that never replaces a file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "imagefile/OutputFile.h"

namespace fs = std::filesystem;

namespace {

// Binary mode, so that the contents compare byte for byte with the strings the test wrote.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class OutputFileTest : public testing::Test {
  protected:
    // The folder name includes the process id, so separate runs of the test binary use separate
    // folders. remove_all first clears a folder left with the same name by an earlier run.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("output_file_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(OutputFileTest, HiddenFilesAreNewEmptyAndBesideTheName) {
    const std::string long_name(250, 'n');
    const struct {
        std::string name;
        std::string start; // what the hidden name starts with
    } cases[] = {
        {"Frame-0007.png", ".Frame-0007.png."},
        {long_name + ".png", "." + long_name.substr(0, 247)}, // cut to fit 255 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        std::set<std::string> made;
        for (int i = 0; i < 20; ++i) {
            const std::string hidden = CreateHiddenFileBeside((dir / c.name).string());
            ASSERT_FALSE(hidden.empty()) << std::strerror(errno);
            const fs::path path(hidden);
            EXPECT_EQ(path.parent_path(), dir);
            EXPECT_EQ(path.filename().string().rfind(c.start, 0), 0u) << hidden;
            EXPECT_LE(path.filename().string().size(), 255u);
            EXPECT_EQ(fs::file_size(path), 0u);
            EXPECT_TRUE(made.insert(hidden).second) << "made twice: " << hidden;
        }
        EXPECT_FALSE(fs::exists(dir / c.name));
    }
    // A folder that is not there gives no name, with the system's reason.
    errno = 0;
    EXPECT_EQ(CreateHiddenFileBeside((dir / "missing" / "F.png").string()), "");
    // The failure is reported only through errno, so it is cleared first to prove the call set it.
    EXPECT_EQ(errno, ENOENT);
}

// A dangling symbolic link must count as taken, even though std::filesystem::exists follows links
// and reports it as absent. A folder counts as taken too.
TEST_F(OutputFileTest, AMoveNeverReplacesWhatIsAtTheName) {
    enum class Target { None, File, DanglingLink, Folder };
    const struct {
        Target target;
        int result;
    } cases[] = {
        {Target::None, 0},
        {Target::File, EEXIST},
        {Target::DanglingLink, EEXIST},
        {Target::Folder, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.target));
        const fs::path from = dir / ".picture.tmp";
        const fs::path to = dir / "picture.png";
        // This clears whatever the previous case left at the target name (file, link or folder)
        // before the next case sets up its own.
        fs::remove_all(to);
        std::ofstream(from) << "new picture";
        switch (c.target) {
        case Target::None:
            break;
        case Target::File:
            std::ofstream(to) << "earlier";
            break;
        case Target::DanglingLink:
            fs::create_symlink(dir / "nowhere", to);
            break;
        case Target::Folder:
            fs::create_directory(to);
            break;
        }
        EXPECT_EQ(MoveWithoutReplacing(from.string(), to.string()), c.result);
        if (c.result == 0) {
            EXPECT_FALSE(fs::exists(from));
            EXPECT_EQ(ReadAll(to), "new picture");
        } else {
            // The finished picture stays where it was, for the caller to try another name.
            EXPECT_EQ(ReadAll(from), "new picture");
            if (c.target == Target::File) {
                EXPECT_EQ(ReadAll(to), "earlier");
            }
            // The source file is removed so that the next case starts clean.
            fs::remove(from);
        }
    }
    // A name the system refuses gives its reason.
    std::ofstream(dir / ".p") << "x";
    // A 300-byte file name is longer than the 255 bytes the earlier test keeps to. The system's
    // reason comes back as the return value, just as EEXIST did above.
    EXPECT_EQ(MoveWithoutReplacing((dir / ".p").string(), (dir / std::string(300, 'p')).string()),
              ENAMETOOLONG);
}

} // namespace
