// Preparing the folder of the output file.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "avibuild/OutputFolder.h"

namespace fs = std::filesystem;

TEST(OutputFolder, CreatesMissingLevelsAndRefusesFilesInTheWay) {
    const fs::path dir = fs::temp_directory_path() / ("output_folder_" + std::to_string(::getpid()));
    // Clearing the tree first means the first case really finds "out/new" missing, and the second
    // then finds it already there.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A plain file stands where a folder level would go, so both cases that pass through it must
    // fail with ENOTDIR.
    std::ofstream(dir / "file") << "x";
    const std::string d = dir.string();
    const struct {
        std::string path;
        bool result;
        std::string folder; // must exist afterwards when not empty
        int error;          // the system's error number given for a failure
    } cases[] = {
        {d + "/out/new/movie.avi", true, d + "/out/new", 0},
        {d + "/out/new/again.avi", true, d + "/out/new", 0},
        {d + "//twice//x.avi", true, d + "/twice", 0},
        {d + "/file/movie.avi", false, "", ENOTDIR},
        {d + "/file/sub/movie.avi", false, "", ENOTDIR},
        {"movie.avi", true, "", 0},
        {"/movie.avi", true, "/", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Starting at 0 makes a success that sets no error number match the expected 0.
        int error = 0;
        EXPECT_EQ(PrepareOutputFolder(c.path, &error), c.result);
        EXPECT_EQ(error, c.error);
        if (!c.folder.empty()) {
            EXPECT_TRUE(FolderExists(c.folder));
        }
    }
    // The failing cases left the file in place rather than turning it into a folder.
    EXPECT_FALSE(FolderExists(d + "/file"));
    // FolderExists counts the empty path as an existing folder.
    EXPECT_TRUE(FolderExists(""));
    fs::remove_all(dir);
}
