// The file in which tessaplume-record keeps the portal's restore token between runs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "capture/cli/RestoreTokenFile.h"

namespace fs = std::filesystem;

namespace {

class RestoreTokenFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            fs::path(TESSAPLUME_BINARY_DIR) /
            ("restore-token-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(RestoreTokenFile, ATokenWrittenIsReadBackAndReplacesTheOldOne) {
    // The token's folder is made, readable by its user only.
    const std::string path = (dir_ / "state" / "tessaplume" / "token").string();
    Result<std::string> none = ReadRestoreToken(path);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(*none, "");

    for (const std::string token : {"4f1c-first", "9a2e-second"}) {
        Result<void> kept = WriteRestoreToken(path, token);
        ASSERT_TRUE(kept) << kept.error().message;
        Result<std::string> read = ReadRestoreToken(path);
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, token);
    }
    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(stat((dir_ / "state" / "tessaplume").c_str(), &folder), 0);
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0077, 0u);
    // Nothing but the token is left in the folder: the file it was written to took its place.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "state" / "tessaplume"), fs::directory_iterator()),
              1);
}

TEST_F(RestoreTokenFile, AHandEditedFileGivesItsFirstLineWithoutTrailingBlanks) {
    const struct {
        const char* text;
        const char* token;
    } cases[] = {
        {"abc\n", "abc"}, {"abc\r\n", "abc"}, {"abc  \nignored\n", "abc"}, {"abc", "abc"}, {"\n", ""}};
    const fs::path path = dir_ / "token";
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        Result<std::string> read = ReadRestoreToken(path.string());
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(*read, c.token);
    }
}

TEST_F(RestoreTokenFile, AFileThatCannotBeReadOrWrittenGivesTheSystemsReason) {
    // A regular file where a folder should be: the system refuses with "Not a directory".
    std::ofstream(dir_ / "plain") << "x";
    const std::string path = (dir_ / "plain" / "token").string();
    Result<void> kept = WriteRestoreToken(path, "t");
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().systemError, ENOTDIR);
    EXPECT_NE(kept.error().message.find(path), std::string::npos) << kept.error().message;
    EXPECT_NE(kept.error().message.find(kept.error().SystemReason()), std::string::npos)
        << kept.error().message;

    Result<std::string> read = ReadRestoreToken(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().systemError, ENOTDIR);

    // An empty path keeps no token and reads none.
    EXPECT_TRUE(WriteRestoreToken("", "t"));
    Result<std::string> none = ReadRestoreToken("");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, "");
}

} // namespace
