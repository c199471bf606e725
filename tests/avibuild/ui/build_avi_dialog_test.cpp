// The Build AVI dialog on Qt's offscreen platform: filling and clearing the list, drops, the
// frame-rate field, the values it opens with and reports back, and whole builds driven through
// the dialog with the message boxes and the compression dialog answered the way a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "avibuild/ui/CBuildAviDlg.h"
#include "avibuild/ui/CCompressionDlg.h"

namespace {

// The dialog tests need an application object; the settings folder is a private one so that
// nothing of the user's is read or changed.
class DialogEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_CONFIG_HOME", QByteArray(configHome_.path().toLocal8Bit()));
        static int argc = 1;
        static char name[] = "build_avi_dialog_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

  private:
    QTemporaryDir configHome_;
    std::unique_ptr<QApplication> app_;
};
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new DialogEnvironment);

// Answers the modal windows a build opens, as a person would: each message box is recorded and
// answered with the next of the given buttons (OK once they run out), the compression dialog gets
// the given compressor or is cancelled. `tick` runs on every turn, for actions during a build.
class ModalDriver : public QObject {
  public:
    struct Box {
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        bool hasCancel;
    };

    explicit ModalDriver(std::vector<QMessageBox::StandardButton> answers = {}, std::string codec = "raw")
        : answers_(std::move(answers)), codec_(std::move(codec)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Turn(); });
        timer_.start();
    }

    std::vector<Box> boxes;
    int compressionDialogs = 0;
    std::vector<std::string> compressionOpenedWith; // the compressor each compression dialog showed first
    std::function<void()> tick;

    // Cancels the compression dialog instead of choosing.
    void CancelCompression() { codec_.clear(); }

  private:
    void Turn() {
        if (tick)
            tick();
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back(
                {box->windowTitle(), box->text(), box->icon(), box->button(QMessageBox::Cancel) != nullptr});
            QMessageBox::StandardButton answer = QMessageBox::Ok;
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.erase(answers_.begin());
            }
            box->button(answer)->click();
        } else if (auto* compression = dynamic_cast<CCompressionDlg*>(modal)) {
            ++compressionDialogs;
            compressionOpenedWith.push_back(compression->Options().codec);
            if (codec_.empty() || !compression->SelectCompressor(codec_))
                compression->reject();
            else
                compression->accept();
        }
    }

    QTimer timer_;
    std::vector<QMessageBox::StandardButton> answers_;
    std::string codec_;
};

// A picture file of one colour, written by Qt's own BMP writer.
QString WritePicture(const QDir& folder, const QString& name, QColor color, int w = 64, int h = 32) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QString path = folder.filePath(name);
    EXPECT_TRUE(image.save(path, "BMP"));
    return path;
}

struct ProbedVideo {
    std::string codec;
    int width = 0;
    int height = 0;
    int frames = -1;
};

// What ffprobe (a reader nobody here wrote) finds in the file's first video stream.
ProbedVideo Probe(const QString& path) {
    ProbedVideo video;
    std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                          path.toStdString() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return video;
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr)
        return video;
    char codec[64] = {};
    if (std::sscanf(line, "%63[^,],%d,%d,%d", codec, &video.width, &video.height, &video.frames) == 4)
        video.codec = codec;
    return video;
}

class BuildAviDialog : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        folder_ = QDir(work_.path());
        BuildAviSettings settings;
        settings.outputFile = "/films/last.avi";
        settings.frameRate = 7;
        settings.captureOutputFolder = folder_.path();
        dialog_ = std::make_unique<CBuildAviDlg>(settings);
        QObject::connect(dialog_.get(), &CBuildAviDlg::FieldsConfirmed,
                         [this](const QString& file, int rate) { confirmed_.emplace_back(file, rate); });
        QObject::connect(dialog_.get(), &CBuildAviDlg::CompressionChosen,
                         [this](const CompressionOptions& options) { chosen_.push_back(options.codec); });
        dialog_->show();
    }

    template <typename T> T* Child(const char* name) { return dialog_->findChild<T*>(name); }
    QString Counter() { return Child<QLabel>("counter")->text(); }
    void SetFields(const QString& rate, const QString& output) {
        Child<QLineEdit>("frameRate")->setText(rate);
        Child<QLineEdit>("outputFile")->setText(output);
    }
    QString OutputPath() { return folder_.filePath("out/movie.avi"); }

    QTemporaryDir work_;
    QDir folder_;
    std::unique_ptr<CBuildAviDlg> dialog_;
    std::vector<std::pair<QString, int>> confirmed_; // what FieldsConfirmed reported
    std::vector<std::string> chosen_;                // the compressors CompressionChosen reported
};

TEST_F(BuildAviDialog, OpensWithTheValuesHandedInAndReportsWhatStartRead) {
    EXPECT_EQ(Child<QLineEdit>("frameRate")->text(), "7");
    EXPECT_EQ(Child<QLineEdit>("outputFile")->text(), "/films/last.avi");
    EXPECT_EQ(Counter(), "Frame: 0");
    EXPECT_EQ(Child<QPushButton>("close")->text(), "Clos&e");
    EXPECT_EQ(dialog_->LineCountForTest(), 0);
    EXPECT_EQ(dialog_->PreviewPicture(), nullptr);

    // "Add folder..." starts in the folder the capture side records into.
    QString startedIn;
    {
        ModalDriver driver;
        driver.tick = [&] {
            if (auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                startedIn = picker->directory().path();
                picker->reject();
            }
        };
        Child<QPushButton>("addFolder")->click();
    }
    EXPECT_EQ(startedIn, folder_.path());
    EXPECT_EQ(dialog_->LineCountForTest(), 0);

    // Enter presses Start; with an empty list it reports both values, then says there is nothing
    // to do.
    SetFields("12", "/tmp/elsewhere/film.avi");
    ModalDriver driver;
    QTest::keyClick(Child<QLineEdit>("outputFile"), Qt::Key_Return);
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].caption, "Warning!");
    EXPECT_EQ(driver.boxes[0].text, "Nothing to do! No images to process.\nAdd images to the list first.");
    EXPECT_EQ(confirmed_, (std::vector<std::pair<QString, int>>{{"/tmp/elsewhere/film.avi", 12}}));
}

TEST_F(BuildAviDialog, RefusedFrameRateStopsStartBeforeAnythingIsReported) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {{"abc", "Please enter an integer."},
                          {"0", "Please enter an integer between 1 and 30."},
                          {"31", "Please enter an integer between 1 and 30."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetFields(c.text, "/tmp/never.avi");
        ModalDriver driver;
        dialog_->OnStart();
        ASSERT_EQ(driver.boxes.size(), 1u);
        EXPECT_EQ(driver.boxes[0].text, c.message);
        // The exchange stopped at the frame rate: the output file was not read back or reported.
        EXPECT_NE(dialog_->OutputFile(), "/tmp/never.avi");
        EXPECT_TRUE(confirmed_.empty());
        EXPECT_EQ(dialog_->focusWidget(), Child<QLineEdit>("frameRate"));
    }
}

TEST_F(BuildAviDialog, ClearRemovesSelectedLinesOrEverything) {
    dialog_->AppendLines({"l0", "l1", "l2", "l3", "l4", "l5"});
    auto* list = Child<QListWidget>("frameList");
    list->item(1)->setSelected(true);
    list->item(4)->setSelected(true);
    dialog_->OnClear();
    EXPECT_EQ(dialog_->Lines(), (std::vector<std::string>{"l0", "l2", "l3", "l5"}));
    list->clearSelection();
    dialog_->OnClear();
    EXPECT_TRUE(dialog_->Lines().empty());
}

TEST_F(BuildAviDialog, AddsFoldersListsAndPicturesAsGiven) {
    QDir frames(folder_.filePath("frames"));
    ASSERT_TRUE(folder_.mkpath("frames/sub.png"));
    for (const char* name : {"Frame-0010.jpg", "Frame-0009.jpg", "Frame-0100.PNG", "notes.txt", ".x.bmp"})
        WritePicture(frames, name, Qt::red);
    dialog_->AddFolderPictures(frames.path());
    QString base = frames.path() + "/";
    EXPECT_EQ(dialog_->Lines(), (std::vector<std::string>{(base + "Frame-0009.jpg").toStdString(),
                                                          (base + "Frame-0010.jpg").toStdString(),
                                                          (base + "Frame-0100.PNG").toStdString()}));

    QString listPath = folder_.filePath("list.lst");
    {
        QFile list(listPath);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("\n;note\n>resize=320x240\n  \xC3\xA9t\xE9.jpg*2\n");
    }
    dialog_->OnClear();
    dialog_->AddListFile(listPath);
    dialog_->AddPictureFiles({"/pics/b.png", "/pics/a.png"});
    EXPECT_EQ(dialog_->Lines(),
              (std::vector<std::string>{"", ";note", ">resize=320x240", "  \xC3\xA9t\xE9.jpg*2",
                                        "/pics/b.png", "/pics/a.png"}));

    // An unreadable list file is reported and adds nothing.
    ModalDriver driver;
    dialog_->AddListFile(folder_.filePath("absent.lst"));
    EXPECT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(dialog_->LineCountForTest(), 6);
}

TEST_F(BuildAviDialog, DropAddsFilesAndFoldersAfterReadingTheFields) {
    QString picture = WritePicture(folder_, "dropped.bmp", Qt::red);
    QString notes = folder_.filePath("notes.txt");
    SetFields("0", "/tmp/dropped.avi");
    {
        QWidget* target = dialog_.get();
        QMimeData data;
        data.setUrls(
            {QUrl::fromLocalFile(picture), QUrl::fromLocalFile(folder_.path()), QUrl::fromLocalFile(notes)});
        QPoint at = target->rect().center();
        ModalDriver driver;
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        // The refused frame rate is reported, and the items are added all the same, unchecked.
        ASSERT_EQ(driver.boxes.size(), 1u);
        EXPECT_EQ(driver.boxes[0].text, "Please enter an integer between 1 and 30.");
        EXPECT_EQ(dialog_->Lines(),
                  (std::vector<std::string>{picture.toStdString(), folder_.path().toStdString(),
                                            notes.toStdString()}));
    }
}

TEST_F(BuildAviDialog, BuildsAnAviThatAnotherReaderPlays) {
    WritePicture(folder_, "a.bmp", Qt::red);
    WritePicture(folder_, "b.bmp", Qt::green);
    WritePicture(folder_, "c.bmp", Qt::blue);
    dialog_->AppendLines(
        {">path=" + folder_.path().toStdString(), "; three pictures", "a.bmp", "b.bmp*2", "c.bmp"});
    SetFields("5", OutputPath());

    ModalDriver driver({}, "mjpeg");
    bool previewSeen = false;
    driver.tick = [&] {
        // While a build runs, the preview draws the picture being written, fitted and centred.
        if (dialog_->IsBuilding() && dialog_->PreviewPicture() != nullptr && !previewSeen) {
            QImage shown = Child<QWidget>("preview")->grab().toImage();
            QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
            previewSeen = centre == Qt::red || centre == Qt::green || centre == Qt::blue;
            EXPECT_EQ(Child<QPushButton>("close")->text(), "Stop");
            EXPECT_FALSE(Child<QPushButton>("start")->isEnabled());
        }
    };
    dialog_->OnStart();
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_EQ(driver.compressionDialogs, 1);
    EXPECT_EQ(driver.compressionOpenedWith, std::vector<std::string>{"raw"}); // the choice handed in
    EXPECT_TRUE(previewSeen);
    EXPECT_EQ(Counter(), "Frame #4");
    EXPECT_EQ(Child<QPushButton>("close")->text(), "Clos&e");
    EXPECT_TRUE(Child<QPushButton>("start")->isEnabled());

    ProbedVideo video = Probe(OutputPath());
    EXPECT_EQ(video.codec, "mjpeg");
    EXPECT_EQ(video.width, 64);
    EXPECT_EQ(video.height, 32);
    EXPECT_EQ(video.frames, 4);

    // The last processed line stays selected, so Clear now removes just that line.
    dialog_->OnClear();
    EXPECT_EQ(dialog_->LineCountForTest(), 4);
    EXPECT_EQ(dialog_->Lines().back(), "b.bmp*2");

    // The compression dialog's choice is reported, and the next build's dialog opens with it.
    EXPECT_EQ(chosen_, std::vector<std::string>{"mjpeg"});
    ModalDriver again({}, "raw");
    dialog_->OnStart();
    EXPECT_EQ(again.compressionOpenedWith, std::vector<std::string>{"mjpeg"});
    EXPECT_EQ(chosen_, (std::vector<std::string>{"mjpeg", "raw"}));
}

// What was left out is counted in frames, like the counter: a repeated line of another size is
// as many frames as its repeat count.
TEST_F(BuildAviDialog, PicturesLeftOutAreCountedBesideTheCounter) {
    WritePicture(folder_, "a.bmp", Qt::red);
    WritePicture(folder_, "small.bmp", Qt::green, 32, 32);
    const struct {
        std::vector<std::string> lines;
        QString counter;
        int frames;
    } cases[] = {
        {{"a.bmp", "small.bmp", "a.bmp"}, "Frame #2 - 1 frame left out (1 of another size)", 2},
        {{"a.bmp*5", "small.bmp*5"}, "Frame #5 - 5 frames left out (5 of another size)", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter.toStdString());
        dialog_->findChild<QListWidget*>("frameList")->clear();
        dialog_->AppendLines({">path=" + folder_.path().toStdString()});
        dialog_->AppendLines(c.lines);
        SetFields("3", OutputPath());
        ModalDriver driver;
        dialog_->OnStart();
        EXPECT_TRUE(driver.boxes.empty());
        EXPECT_EQ(Counter(), c.counter);
        EXPECT_EQ(Probe(OutputPath()).frames, c.frames);
    }
}

// A list that gives no frame makes no file, and the dialog says so.
TEST_F(BuildAviDialog, AListWithoutFramesSaysThatNoFileWasMade) {
    dialog_->AppendLines({"; only a comment", "", ">resize=64x48"});
    SetFields("3", OutputPath());
    ModalDriver driver;
    dialog_->OnStart();
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].caption, "Warning!");
    EXPECT_EQ(driver.boxes[0].text, "The list gave no frames: no video file was made.");
    EXPECT_EQ(driver.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(Counter(), "Frame #0");
    EXPECT_FALSE(QFile::exists(OutputPath()));
}

// A build that a full disk ends says so beside the counter; the frames written before it play in
// the temporary file it leaves.
TEST_F(BuildAviDialog, AFullDiskIsShownBesideTheCounter) {
    WritePicture(folder_, "a.bmp", Qt::red);
    dialog_->AppendLines({">path=" + folder_.path().toStdString(), "a.bmp*100"});
    SetFields("5", OutputPath());
    const struct {
        rlim_t limit;
        const char* failure;
    } cases[] = {
        // Less than the headers take: nothing is made.
        {16 * 1024, " - the video stream could not be made (File too large)"},
        // The headers and some of the 6 KiB frames, far from all hundred.
        {120 * 1024, " - a frame could not be written (File too large)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        ModalDriver driver;
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit limited = old;
        limited.rlim_cur = c.limit;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        dialog_->OnStart();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        const std::string counter = Counter().toStdString();
        const std::string failure = c.failure;
        const std::size_t at = counter.find(failure);
        ASSERT_NE(at, std::string::npos) << counter;
        EXPECT_TRUE(driver.boxes.empty());
        const int written = std::atoi(counter.c_str() + std::string("Frame #").size());
        EXPECT_LT(written, 100) << counter;
        EXPECT_FALSE(QFile::exists(OutputPath())) << counter;
        if (written == 0) {
            EXPECT_EQ(at + failure.size(), counter.size()) << counter;
        } else {
            // A failed build is not put in the output's place: its frames are beside it, and
            // the counter names both files.
            const QString partial = OutputPath() + ".partial";
            EXPECT_EQ(counter.substr(at + failure.size()), " - its frames are in '" + partial.toStdString() +
                                                               "'; no '" + OutputPath().toStdString() +
                                                               "' was made");
            EXPECT_EQ(Probe(partial).frames, written);
            QFile::remove(partial);
        }
    }
}

// A picture reader's warning goes out as a status message for the main window, the line without
// its newline; the picture is written all the same.
TEST_F(BuildAviDialog, ReaderWarningsBecomeStatusMessages) {
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = folder_.filePath("a.png");
    ASSERT_TRUE(image.save(path, "PNG"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray png = file.readAll();
    file.close();
    // A gAMA chunk with a wrong CRC, put in after the header.
    png.insert(33, QByteArray("\0\0\0\4gAMA\0\0\xB1\x8F\0\0\0\0", 16));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(png);
    file.close();
    QStringList messages;
    QObject::connect(dialog_.get(), &CBuildAviDlg::StatusMessage,
                     [&](const QString& text) { messages << text; });
    dialog_->AppendLines({">path=" + folder_.path().toStdString(), "a.png"});
    SetFields("3", OutputPath());
    ModalDriver driver;
    dialog_->OnStart();
    EXPECT_EQ(messages, QStringList{"libpng warning: gAMA: CRC error"});
    EXPECT_EQ(Probe(OutputPath()).frames, 1);
}

TEST_F(BuildAviDialog, CancelledCompressionEndsTheBuildSilently) {
    WritePicture(folder_, "a.bmp", Qt::red);
    dialog_->AppendLines({folder_.filePath("a.bmp").toStdString(), folder_.filePath("a.bmp").toStdString()});
    SetFields("3", OutputPath());
    ModalDriver driver;
    driver.CancelCompression();
    dialog_->OnStart();
    EXPECT_EQ(driver.compressionDialogs, 1);
    EXPECT_TRUE(driver.boxes.empty());
    EXPECT_EQ(Counter(), "Frame #0");
    EXPECT_EQ(Child<QPushButton>("close")->text(), "Clos&e");
    // A build without frames leaves nothing behind.
    EXPECT_FALSE(QFile::exists(OutputPath()));
    EXPECT_EQ(dialog_->LastReport().framesWritten, 0);
}

TEST_F(BuildAviDialog, StopEndsTheBuildOnlyAfterTheRepeatsOfTheCurrentLine) {
    QString a = WritePicture(folder_, "a.bmp", Qt::red);
    // Enough repeats that the build surely outlasts a few turns of the driver's 5 ms timer; with
    // 100 a fast machine finished the line before the first turn, and nothing was stopped.
    constexpr int kRepeats = 2000;
    dialog_->AppendLines({(a + "*" + QString::number(kRepeats)).toStdString(), a.toStdString()});
    SetFields("30", OutputPath());
    ModalDriver driver;
    struct Case {
        const char* how;
        int frames;
    };
    // Escape does nothing during a build: that build runs to its end.
    const Case cases[] = {{"close button", kRepeats}, {"close box", kRepeats}, {"escape", kRepeats + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string how = c.how;
        bool acted = false;
        driver.tick = [&] {
            if (!dialog_->IsBuilding() || acted || Counter() == "Frame #0")
                return;
            acted = true;
            if (how == "close box")
                dialog_->close();
            else if (how == "escape")
                QTest::keyClick(dialog_.get(), Qt::Key_Escape);
            else
                Child<QPushButton>("close")->click();
        };
        dialog_->OnStart();
        EXPECT_TRUE(acted);
        EXPECT_EQ(Counter(), QString("Frame #%1").arg(c.frames));
        EXPECT_EQ(Probe(OutputPath()).frames, c.frames);
        // The dialog is still open; neither the stop nor Escape closed it.
        EXPECT_TRUE(dialog_->isVisible());
    }
    driver.tick = nullptr;
    // Once idle, the close button closes the dialog.
    Child<QPushButton>("close")->click();
    EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(BuildAviDialog, MissingPicturesAskTheUser) {
    QString a = WritePicture(folder_, "a.bmp", Qt::red);
    QString b = WritePicture(folder_, "b.bmp", Qt::green);
    QString missing = folder_.filePath("missing.bmp");
    const QString skipText =
        "Cannot open file.\n  - OK: skip file and continue.\n  - Cancel: abort processing.";
    struct Case {
        const char* name;
        std::vector<QString> lines;
        QMessageBox::StandardButton answer;
        QString text;
        bool hasCancel;
        QMessageBox::Icon icon;
        int frames;
        int compressionDialogs;
        QString counter;
    };
    const Case cases[] = {
        {"first missing aborts",
         {missing, a},
         QMessageBox::Ok,
         "Cannot open file. Aborting...",
         false,
         QMessageBox::Critical,
         0,
         0,
         "Frame #0 - no file was made"},
        {"later missing, OK skips it",
         {a, missing + "*3", b},
         QMessageBox::Ok,
         skipText,
         true,
         QMessageBox::Warning,
         2,
         1,
         "Frame #2 - 3 frames skipped (1 picture could not be read)"},
        {"later missing, Cancel ends",
         {a, missing, b},
         QMessageBox::Cancel,
         skipText,
         true,
         QMessageBox::Warning,
         1,
         1,
         "Frame #1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog_->findChild<QListWidget*>("frameList")->clear();
        for (const QString& line : c.lines)
            dialog_->AppendLines({line.toStdString()});
        SetFields("3", OutputPath());
        ModalDriver driver({c.answer});
        dialog_->OnStart();
        ASSERT_EQ(driver.boxes.size(), 1u);
        EXPECT_EQ(driver.boxes[0].caption, "Error!");
        EXPECT_EQ(driver.boxes[0].text, c.text);
        EXPECT_EQ(driver.boxes[0].hasCancel, c.hasCancel);
        EXPECT_EQ(driver.boxes[0].icon, c.icon);
        EXPECT_EQ(driver.compressionDialogs, c.compressionDialogs);
        EXPECT_EQ(Counter(), c.counter);
        if (c.frames > 0) {
            EXPECT_EQ(Probe(OutputPath()).frames, c.frames);
        }
    }
}

TEST_F(BuildAviDialog, ListTakesTheGainedRoomAndThePreviewStaysCentred) {
    EXPECT_TRUE(dialog_->isSizeGripEnabled());
    QApplication::processEvents();
    auto* list = Child<QListWidget>("frameList");
    QWidget* preview = Child<QWidget>("preview");
    const QSize listBefore = list->size();
    const QSize previewBefore = preview->size();
    const QSize startBefore = Child<QPushButton>("start")->size();
    dialog_->resize(dialog_->size() + QSize(200, 120));
    QApplication::processEvents();
    EXPECT_EQ(list->size(), listBefore + QSize(200, 120));
    EXPECT_EQ(preview->size(), previewBefore);
    EXPECT_EQ(Child<QPushButton>("start")->size(), startBefore);
    // The preview sits halfway between the buttons above it and the counter below it; Start
    // stays at the bottom of the column.
    const int above = Child<QPushButton>("clear")->geometry().bottom();
    const int below = Child<QLabel>("counter")->geometry().top();
    EXPECT_NEAR(preview->geometry().center().y(), (above + below) / 2, 1);
    EXPECT_GT(Child<QPushButton>("start")->geometry().top(), list->geometry().center().y());
}

TEST(CompressionDialog, ShowsTheFieldsTheChosenCompressorTakes) {
    std::vector<CompressorInfo> offered = {{"raw", "Full Frames (Uncompressed)", false, false, false, true},
                                           {"mjpeg", "Motion JPEG", true, false, false, false},
                                           {"h264", "H.264", true, true, true, false}};
    CompressionOptions last{"h264", 40, 12, 800};
    CCompressionDlg dialog(nullptr, offered, last);
    // The last choice comes back as it was confirmed.
    EXPECT_EQ(dialog.Options(), last);
    auto* quality = dialog.findChild<QWidget*>("quality");
    auto* key = dialog.findChild<QWidget*>("keyInterval");
    auto* rate = dialog.findChild<QWidget*>("dataRate");
    struct Case {
        const char* codec;
        bool quality, key, rate;
    };
    for (const Case& c : {Case{"raw", false, false, false}, Case{"mjpeg", true, false, false},
                          Case{"h264", true, true, true}}) {
        SCOPED_TRACE(c.codec);
        ASSERT_TRUE(dialog.SelectCompressor(c.codec));
        EXPECT_EQ(quality->isEnabled(), c.quality);
        EXPECT_EQ(key->isEnabled(), c.key);
        EXPECT_EQ(rate->isEnabled(), c.rate);
    }
    EXPECT_FALSE(dialog.SelectCompressor("nosuch"));

    // A remembered compressor that is not offered now falls back to the first entry.
    CCompressionDlg fallback(nullptr, offered, CompressionOptions{"utvideo", 75, 0, 0});
    EXPECT_EQ(fallback.Options().codec, "raw");
    auto* list = fallback.findChild<QComboBox*>("compressor");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->itemText(0), "Full Frames (Uncompressed)");
}

// Told how the frames fit, the dialog shows each offered compressor's pixel format (4:4:4 at an
// odd size named as such) and lists the compressors that refuse the size, disabled, with why; a
// remembered compressor that refuses the size is not chosen.
TEST(CompressionDialog, ShowsThePixelFormatsAndTheCompressorsThatRefuseTheFrameSize) {
    const struct {
        int width, height;
        const char* codec;
        const char* pixelFormat; // shown for `codec`
        bool mpeg4Refused;
    } cases[] = {
        {64, 48, "h264", "yuv420p", false},
        {65, 49, "h264", "yuv444p (4:4:4, as 65 x 49 is odd", true},
        {64, 49, "mjpeg", "yuvj444p (4:4:4, as 64 x 49 is odd", true},
        {65, 49, "utvideo", "gbrp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.codec);
        BitmapInfoHeader format;
        format.width = c.width;
        format.height = c.height;
        format.bitCount = 24;
        const std::vector<CompressorFit> fits = CompressorFits(format);
        std::vector<CompressorInfo> offered;
        for (const CompressorFit& fit : fits)
            if (fit.works)
                offered.push_back(fit.info);
        CCompressionDlg dialog(nullptr, offered, CompressionOptions{"mpeg4", 75, 0, 0});
        dialog.ShowFrameFits(fits, format);
        // The remembered MPEG-4 is chosen only when it takes the frames.
        EXPECT_EQ(dialog.Options().codec, c.mpeg4Refused ? "raw" : "mpeg4");
        EXPECT_EQ(dialog.SelectCompressor("mpeg4"), !c.mpeg4Refused);
        ASSERT_TRUE(dialog.SelectCompressor(c.codec));
        EXPECT_EQ(dialog.findChild<QLabel*>("pixelFormat")->text().indexOf(c.pixelFormat), 0)
            << dialog.findChild<QLabel*>("pixelFormat")->text().toStdString();
        EXPECT_NE(dialog.findChild<QLabel*>("frameSize")
                      ->text()
                      .indexOf(QString("%1 x %2").arg(c.width).arg(c.height)),
                  -1);
        auto* list = dialog.findChild<QComboBox*>("compressor");
        const int refused = list->findText("MPEG-4", Qt::MatchStartsWith);
        ASSERT_NE(refused, -1);
        const auto* item = qobject_cast<QStandardItemModel*>(list->model())->item(refused);
        EXPECT_EQ(item->isEnabled(), !c.mpeg4Refused);
        EXPECT_EQ(item->text().contains("needs an even frame width and height"), c.mpeg4Refused);
    }
}

} // namespace
