// The Export recording dialog on Qt's offscreen platform: a recording's folder (pictures and
// their timing file) becomes a clip whose picture changes at the recorded times, read back with
// ffprobe; the largest width scales the clip down; Stop leaves a clip with the frames written
// so far.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "avibuild/AviWriter.h"
#include "avibuild/ui/CExportRecordingDlg.h"
#include "support/GuiTestMain.h"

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

// The times at which the clip's picture changes, in seconds: the packets whose data differs
// from the one before (a container of frame times stores one packet a change; AVI repeats
// frames), in presentation order.
std::vector<double> ChangeTimes(const std::string& clip) {
    std::vector<double> times;
    std::istringstream lines(Shell("ffprobe -v error -select_streams v:0 -show_data_hash md5 "
                                   "-show_entries packet=pts_time,data_hash -of csv=p=0 '" +
                                   clip + "'"));
    std::string line, last;
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        const std::string hash = line.substr(comma + 1);
        if (hash != last)
            times.push_back(std::atof(line.c_str()));
        last = hash;
    }
    std::sort(times.begin(), times.end());
    return times;
}

std::string Probe(const std::string& clip, const std::string& entries) {
    std::string out = Shell("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                            " -of csv=p=0 '" + clip + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == ','))
        out.pop_back();
    return out;
}

// A recording of 64 x 48 pictures: four frames at 0, 300, 1000 and 1200 ms, ended at 2000 ms.
// Each picture differs from the others all over, and none is symmetric.
class RecordingFolder {
  public:
    RecordingFolder() {
        const int times[] = {0, 300, 1000, 1200};
        std::ofstream timing(Path("Frame.timing"));
        timing << "# tessaplume timing 1\n";
        for (int i = 0; i < 4; ++i) {
            QImage picture(64, 48, QImage::Format_RGB32);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    picture.setPixel(
                        x, y, qRgb((x * 4 + i * 60) & 255, (y * 5 + i * 90) & 255, (x * y + i * 40) & 255));
            const std::string name = "Frame-000" + std::to_string(i) + ".png";
            picture.save(QString::fromStdString(Path(name)));
            timing << times[i] << '\t' << name << '\n';
        }
        timing << "end\t2000\n";
    }
    std::string Path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }

  private:
    QTemporaryDir dir_;
};

// Uncompressed AVI, a writer of one frame a period, which this build always has.
Result<std::unique_ptr<FrameSink>> AviSink(const std::string&, const ClipRequest&) {
    return std::unique_ptr<FrameSink>(std::make_unique<AviWriter>(nullptr));
}

class ExportRecordingDialog : public testing::Test {
  protected:
    void SetUp() override {
        if (Shell("command -v ffprobe").empty())
            GTEST_SKIP() << "needs ffprobe";
    }
    template <typename T> static T* Child(QWidget& dialog, const char* name) {
        T* child = dialog.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    RecordingFolder recording;
};

TEST_F(ExportRecordingDialog, TheClipChangesAtTheRecordedTimesAndLastsAsLongAsTheRecording) {
    const struct Case {
        const char* format; // the format box's entry; null: the AVI writer handed in
        int maxWidth;
        std::string size; // ffprobe's "width,height"
    } cases[] = {
        {nullptr, 0, "64,48"}, {nullptr, 40, "40,30"}, {"MP4", 0, "64,48"},
        {"WebM", 32, "32,24"}, {"MKV", 0, "64,48"},    {"GIF", 0, "64,48"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format != nullptr ? c.format : "AVI") + " " + std::to_string(c.maxWidth));
        CExportRecordingDlg dialog(QString::fromStdString(recording.Path("Frame.timing")), nullptr,
                                   c.format != nullptr ? CExportRecordingDlg::SinkMaker(MakeClipSink)
                                                       : CExportRecordingDlg::SinkMaker(AviSink));
        std::string clip;
        if (c.format != nullptr) {
            Child<QComboBox>(dialog, "format")->setCurrentText(c.format);
            clip = dialog.OutputFile().toStdString();
        } else {
            clip = recording.Path("Frame-" + std::to_string(c.maxWidth) + ".avi");
            Child<QLineEdit>(dialog, "outputFile")->setText(QString::fromStdString(clip));
        }
        Child<QSpinBox>(dialog, "maxWidth")->setValue(c.maxWidth);
        QTimer::singleShot(300, [&dialog] {
            // A writer this build lacks is refused with a message box, answered here.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != &dialog && w->isVisible() && w->inherits("QMessageBox"))
                    w->close();
        });
        dialog.OnExport();
        ASSERT_EQ(dialog.LastReport().outcome, BuildOutcome::Completed) << dialog.ResultText().toStdString();
        EXPECT_TRUE(dialog.ResultText().startsWith("Exported ")) << dialog.ResultText().toStdString();
        EXPECT_EQ(Child<QProgressBar>(dialog, "progress")->value(),
                  Child<QProgressBar>(dialog, "progress")->maximum());
        EXPECT_EQ(Probe(clip, "stream=width,height"), c.size);
        const std::vector<double> changes = ChangeTimes(clip);
        const std::vector<double> expected = {0.0, 0.3, 1.0, 1.2};
        ASSERT_EQ(changes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(changes[i], expected[i], 0.010) << "frame " << i;
        EXPECT_NEAR(
            std::atof(
                Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + clip + "'").c_str()),
            2.0, 0.034);
    }
}

TEST_F(ExportRecordingDialog, StopLeavesAPlayableClipWithTheFramesWrittenSoFar) {
    const std::string clip = recording.Path("stopped.avi");
    CExportRecordingDlg dialog(QString::fromStdString(recording.Path("Frame.timing")), nullptr, AviSink);
    Child<QLineEdit>(dialog, "outputFile")->setText(QString::fromStdString(clip));
    auto* progress = Child<QProgressBar>(dialog, "progress");
    auto* close = Child<QPushButton>(dialog, "close");
    // Stop is pressed as the third picture's line starts; the line being written is completed.
    QTimer stopper;
    bool pressed = false;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!pressed && dialog.IsExporting() && progress->value() >= 2) {
            EXPECT_EQ(close->text(), "Stop");
            pressed = true;
            close->click();
        }
    });
    stopper.start(0);
    dialog.OnExport();
    stopper.stop();
    ASSERT_TRUE(pressed);
    EXPECT_EQ(dialog.LastReport().outcome, BuildOutcome::Stopped);
    EXPECT_EQ(close->text(), "Clos&e");
    const int frames = dialog.LastReport().framesWritten;
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 60); // the full clip holds 2 s at 30 frames a second
    EXPECT_EQ(std::atoi(Probe(clip, "stream=nb_frames").c_str()), frames);
    EXPECT_TRUE(dialog.ResultText().startsWith("Stopped: ")) << dialog.ResultText().toStdString();
}

} // namespace

int main(int argc, char** argv) {
    return RunGuiTests<QApplication>(argc, argv);
}
