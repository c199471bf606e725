// File > Export recording... in the desktop program: the dialog opens with the last recording's
// timing file from the capture settings, and its export is a clip ffprobe reads.

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "app/Commands.h"
#include "avibuild/ui/CExportRecordingDlg.h"
#include "capture/SyntheticScreen.h"
#include "support/GuiTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Shell(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Writes a timing file of `frames` pictures, one every 100 ms, ended 100 ms after the last.
void WriteRecording(const fs::path& folder, const std::string& timingName, int frames, int first) {
    std::ofstream timing(folder / timingName);
    timing << "# tessaplume timing 1\n";
    for (int i = 0; i < frames; ++i) {
        QImage picture(48, 32, QImage::Format_RGB32);
        picture.fill(qRgb((first + i) * 40 % 256, 255 - i * 30, i * 70 % 256));
        const std::string name = "Frame-" + std::to_string(first + i) + ".png";
        picture.save(QString::fromStdString((folder / name).string()));
        timing << i * 100 << '\t' << name << '\n';
    }
    timing << "end\t" << frames * 100 << '\n';
}

class ExportRecordingTest : public testing::Test {
  protected:
    void SetUp() override {
        if (Shell("command -v ffprobe").empty())
            GTEST_SKIP() << "needs ffprobe";
        ClearStoredSettings();
        ASSERT_TRUE(TheApp().InitInstance(std::make_unique<SyntheticScreen>(320, 240)));
        frame = TheApp().MainFrame();
        folder = fs::path(dir.path().toStdString());
        TheApp().Settings().OutputFolder = folder.string();
        TheApp().Settings().BaseFileName = "Frame-%04d.png";
    }
    void TearDown() override {
        if (frame != nullptr)
            TheApp().CloseMainFrame();
    }
    QTemporaryDir dir;
    fs::path folder;
    CMainFrame* frame = nullptr;
};

TEST_F(ExportRecordingTest, TheNewestTimingFileOfTheRecordingFolderIsExportedFromTheFileMenu) {
    // Frame-2.timing is the higher number, but Frame.timing was written after it (its first
    // recording had been deleted and the name was free again): the newest one is the last.
    WriteRecording(folder, "Frame-2.timing", 3, 10);
    WriteRecording(folder, "Frame.timing", 5, 20);
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(folder / "Frame-2.timing", now - std::chrono::hours(1));
    fs::last_write_time(folder / "Frame.timing", now);

    const std::string clip = (folder / "Exported.avi").string();
    QString opened;
    QString result;
    WhenModalOpens<CExportRecordingDlg>([&](CExportRecordingDlg* dialog) {
        opened = dialog->TimingFile();
        dialog->findChild<QLineEdit*>("outputFile")->setText(QString::fromStdString(clip));
        dialog->findChild<QPushButton*>("export")->click();
        result = dialog->ResultText();
        dialog->reject();
    });
    frame->Action(ID_EXPORT_RECORDING)->trigger();

    EXPECT_EQ(opened.toStdString(), (folder / "Frame.timing").string());
    EXPECT_TRUE(result.startsWith("Exported ")) << result.toStdString();
    // Five frames of 100 ms: half a second, whatever the writer's rate.
    const double length =
        std::atof(Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + clip + "'").c_str());
    EXPECT_NEAR(length, 0.5, 0.034);
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + clip + "'"),
              "48,32\n");
}

} // namespace
