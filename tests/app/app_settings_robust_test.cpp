// A settings file that cannot be read, holds garbage, or cannot be written: the program still
// starts, with the defaults for whatever it could not read, records, and saves without harm.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <unistd.h>

#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/CSetupDlg.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/CTessaplumeView.h"
#include "support/GuiTestSupport.h"

namespace {

QString ConfigFolder() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Velmorant";
}
QString SettingsFile() {
    return ConfigFolder() + "/Tessaplume.conf";
}

void RemoveStore() {
    QFile::setPermissions(SettingsFile(), QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(ConfigFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(ConfigFolder()).removeRecursively();
    QFile::remove(ConfigFolder());
}

void WriteStore(const QByteArray& text) {
    QDir().mkpath(ConfigFolder());
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

struct Expected {
    int delay;
    int type;
    int quality;
};
constexpr Expected kDefaults{200, 1, 75};

class SettingsRobust : public testing::Test {
  protected:
    // A save that failed stays pending in the process (as it would for a user, who reads back
    // what was set); with the store healthy again, clearing it lets each test start afresh.
    void SetUp() override {
        RemoveStore();
        ClearStoredSettings();
    }
    void TearDown() override {
        app.CloseMainFrame();
        RemoveStore();
        ClearStoredSettings();
    }

    // Starts the program, records a few grabs and saves the settings, as a user would.
    void RunOnce(const Expected& expected) {
        app.LoadSettings();
        EXPECT_EQ(app.Settings().Delay, expected.delay);
        EXPECT_EQ(app.Settings().SaveFileType, expected.type);
        EXPECT_EQ(app.Settings().JpegQuality, expected.quality);
        ASSERT_TRUE(app.InitInstance(std::make_unique<SyntheticScreen>(640, 480)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.MainFrame()));
        CTessaplumeView* view = app.MainFrame()->GetView();
        view->OnCaptureStartStop();
        for (int i = 0; i < 3; ++i)
            view->Tick();
        app.MainFrame()->GetDocument()->Recorder().Flush();
        app.SaveSettings();
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing to answer at start or save";
        EXPECT_TRUE(app.MainFrame()->isVisible());
        app.CloseMainFrame();
    }

    CTessaplumeApp& app = TheApp();
};

TEST_F(SettingsRobust, DamagedContentGivesDefaultsForWhatCannotBeRead) {
    const struct {
        const char* what;
        QByteArray text;
        Expected expected;
    } cases[] = {
        {"binary noise", QByteArray("\x00\xff\xfe[\x01\x02\n=\x00\x80\x81", 11) + QByteArray(3000, '\xc3'),
         kDefaults},
        {"not numbers", "[Settings]\nDelay=fast\nSaveFileType=\nJpegQuality=75%\n", kDefaults},
        {"numbers beyond int", "[Settings]\nDelay=99999999999\nSaveFileType=-99999999999\nJpegQuality=1e9\n",
         kDefaults},
        {"serialised values",
         "[Settings]\nDelay=@Variant(\\0\\0\\0\\x7f\\xff\\xff)\nSaveFileType=@Rect(1 2 3 4)\n"
         "JpegQuality=@ByteArray(\\xff\\xff\\xff\\xff)\nOutputFolder=@Variant(\\0\\0\\0\\n)\n",
         kDefaults},
        {"a file cut short mid-line", "[Settings]\nJpegQuality=30\nSaveFileType=2\nDela", {200, 2, 30}},
        {"a very long line",
         "[Settings]\nBaseFileName=" + QByteArray(1 << 20, 'x') + "\nDelay=10\n",
         {10, 1, 75}},
        {"out of range values", "[Settings]\nDelay=0\nSaveFileType=9\nJpegQuality=500\n", {0, 9, 500}},
        {"negative values", "[Settings]\nDelay=-5\nSaveFileType=-1\nJpegQuality=-3\n", {-5, -1, -3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteStore(c.text);
        RunOnce(c.expected);
    }
}

TEST_F(SettingsRobust, AStoreThatCannotBeReadOrWrittenGivesTheDefaults) {
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"the settings file is a folder", [] { QDir().mkpath(SettingsFile()); }},
        {"the settings folder is a file",
         [] {
             QFile file(ConfigFolder());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("[Settings]\nDelay=5\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveStore();
        c.make();
        RunOnce(kDefaults);
        EXPECT_FALSE(app.SaveSettings());

        // Setup's OK says that the settings could not be saved and keeps them for the session.
        ASSERT_TRUE(app.InitInstance(std::make_unique<SyntheticScreen>(640, 480)));
        QString message;
        WhenModalOpens<CSetupDlg>([&message](CSetupDlg* dialog) {
            dialog->findChild<QLineEdit*>("delay")->setText("700");
            AnswerNextMessageBox(&message);
            dialog->accept();
        });
        app.MainFrame()->OnSetup();
        EXPECT_EQ(message, "The settings could not be saved. They stay in force until the program ends.");
        EXPECT_EQ(app.Settings().Delay, 700);
        EXPECT_EQ(app.MainFrame()->GetView()->TimerInterval(), 700);
        app.CloseMainFrame();
    }
    RemoveStore();
    EXPECT_TRUE(app.SaveSettings());
}

TEST_F(SettingsRobust, AReadOnlyStoreIsReadAndNotHarmedBySaving) {
    const QByteArray text = "[Settings]\nDelay=40\nSaveFileType=2\nJpegQuality=60\n";
    WriteStore(text);
    ASSERT_TRUE(
        QFile::setPermissions(SettingsFile(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(QFile::setPermissions(ConfigFolder(), QFile::ReadOwner | QFile::ExeOwner));
    RunOnce({40, 2, 60});
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    if (::geteuid() != 0) // permissions do not hold back the superuser
        EXPECT_EQ(file.readAll(), text);
    else
        EXPECT_TRUE(file.readAll().contains("Delay=40"));
}

// The status bar's message once the program has started with the current store.
QString StartMessage(CTessaplumeApp& app) {
    EXPECT_TRUE(app.InitInstance(std::make_unique<SyntheticScreen>(640, 480)));
    const QString message = app.MainFrame() ? app.MainFrame()->statusBar()->currentMessage() : QString();
    app.CloseMainFrame();
    return message;
}

TEST_F(SettingsRobust, ValuesThatCannotBeUsedKeepTheirDefaultsAndAreNamed) {
    const struct {
        const char* line;    // the one value in [Settings]
        const char* ignored; // the key named as ignored; null when the value is taken
        std::string baseFileName;
        int type;
        int quality;
        int delay;
        std::string folder; // "-": the default folder
    } cases[] = {
        // File-name patterns that cannot number the frames.
        {"BaseFileName=%s.jpg", "BaseFileName", "Frame-%04d.jpg", 1, 75, 200, "-"},
        {"BaseFileName=", "BaseFileName", "Frame-%04d.jpg", 1, 75, 200, "-"},
        {"BaseFileName=%99999d.jpg", "BaseFileName", "Frame-%04d.jpg", 1, 75, 200, "-"},
        {"BaseFileName=%256d.png", "BaseFileName", "Frame-%04d.jpg", 1, 75, 200, "-"},
        {"BaseFileName=A-%d-%d.png", "BaseFileName", "Frame-%04d.jpg", 1, 75, 200, "-"},
        {"BaseFileName=Shot-%.png", "BaseFileName", "Frame-%04d.jpg", 1, 75, 200, "-"},
        // Patterns that can: without a number every frame overwrites the one file.
        {"BaseFileName=Shot.png", nullptr, "Shot.png", 1, 75, 200, "-"},
        {"BaseFileName=100%%-%255d.png", nullptr, "100%%-%255d.png", 1, 75, 200, "-"},
        {"BaseFileName=%%d-%x.bmp", nullptr, "%%d-%x.bmp", 1, 75, 200, "-"},
        // A back end by a name no back end has.
        {"CaptureBackend=garbage", "CaptureBackend", "Frame-%04d.jpg", 1, 75, 200, "-"},
        {"CaptureBackend=X11", "CaptureBackend", "Frame-%04d.jpg", 1, 75, 200, "-"},
        {"CaptureBackend=x11", nullptr, "Frame-%04d.jpg", 1, 75, 200, "-"},
        {"CaptureBackend=auto", nullptr, "Frame-%04d.jpg", 1, 75, 200, "-"},
        // Values whose handling is the recording's: taken as stored. A type outside 0 to 2
        // writes nothing, a quality outside 0 to 100 reaches the JPEG writer, a delay of 0 the
        // timer, and an empty folder is the root folder.
        {"SaveFileType=-1", nullptr, "Frame-%04d.jpg", -1, 75, 200, "-"},
        {"SaveFileType=3", nullptr, "Frame-%04d.jpg", 3, 75, 200, "-"},
        {"SaveFileType=999", nullptr, "Frame-%04d.jpg", 999, 75, 200, "-"},
        {"JpegQuality=1000", nullptr, "Frame-%04d.jpg", 1, 1000, 200, "-"},
        {"Delay=0", nullptr, "Frame-%04d.jpg", 1, 75, 0, "-"},
        {"OutputFolder=", nullptr, "Frame-%04d.jpg", 1, 75, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteStore(QByteArray("[Settings]\n") + c.line + "\n");
        app.LoadSettings();
        const CaptureSettings& settings = app.Settings();
        EXPECT_EQ(settings.BaseFileName, c.baseFileName);
        EXPECT_EQ(settings.SaveFileType, c.type);
        EXPECT_EQ(settings.JpegQuality, c.quality);
        EXPECT_EQ(settings.Delay, c.delay);
        EXPECT_EQ(settings.OutputFolder, c.folder == "-" ? DefaultOutputFolder() : c.folder);
        const QString message = StartMessage(app);
        if (c.ignored == nullptr) {
            EXPECT_TRUE(app.SettingsProblems().isEmpty()) << app.SettingsProblems().join(" ").toStdString();
            EXPECT_FALSE(message.contains("ignored")) << message.toStdString();
        } else {
            ASSERT_EQ(app.SettingsProblems().size(), 1);
            const QString problem = app.SettingsProblems().front();
            EXPECT_TRUE(problem.startsWith(QString(c.ignored) + " ")) << problem.toStdString();
            EXPECT_TRUE(problem.contains("is ignored")) << problem.toStdString();
            EXPECT_TRUE(message.contains(problem)) << message.toStdString();
        }
    }
}

TEST_F(SettingsRobust, ASettingsFileThatCannotBeReadIsNamedAndKept) {
    const struct {
        const char* what;
        std::function<void()> make;
        const char* named; // what the problem says of the file; null when there is none
    } cases[] = {
        {"no settings file", [] {}, nullptr},
        {"a readable file", [] { WriteStore("[Settings]\nDelay=40\n"); }, nullptr},
        {"the settings file is a folder", [] { QDir().mkpath(SettingsFile()); }, "is a folder"},
        {"the settings folder is a file",
         [] {
             QFile file(ConfigFolder());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         "is not a folder"},
        {"the settings file may not be read",
         [] {
             WriteStore("[Settings]\nDelay=40\n");
             QFile::setPermissions(SettingsFile(), QFile::WriteOwner);
         },
         ::geteuid() != 0 ? "cannot be read" : nullptr}, // the superuser reads it all the same
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveStore();
        c.make();
        app.LoadSettings();
        const QString message = StartMessage(app);
        if (c.named == nullptr) {
            EXPECT_TRUE(app.SettingsProblems().isEmpty()) << app.SettingsProblems().join(" ").toStdString();
            continue;
        }
        ASSERT_EQ(app.SettingsProblems().size(), 1);
        const QString problem = app.SettingsProblems().front();
        EXPECT_TRUE(problem.contains(SettingsFile() + " ")) << problem.toStdString();
        EXPECT_TRUE(problem.contains(c.named)) << problem.toStdString();
        EXPECT_TRUE(message.contains(problem)) << message.toStdString();
        EXPECT_EQ(app.Settings().Delay, 200);
        // Saving does not replace what could not be read.
        const QFileInfo before(SettingsFile());
        EXPECT_FALSE(app.SaveSettings());
        const QFileInfo after(SettingsFile());
        EXPECT_EQ(after.exists(), before.exists());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.size(), before.size());
        if (before.exists() && !before.isDir()) {
            QFile::setPermissions(SettingsFile(), QFile::ReadOwner | QFile::WriteOwner);
            QFile file(SettingsFile());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "[Settings]\nDelay=40\n");
        }
    }
}

} // namespace
