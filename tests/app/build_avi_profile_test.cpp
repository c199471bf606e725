// The Build AVI dialog's stored values: the names and defaults they have in the settings store,
// and the main window opening the dialog with them and storing what it reports back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/BuildAviProfile.h"
#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "app/ProfileStore.h"
#include "avibuild/ui/CBuildAviDlg.h"
#include "capture/SyntheticScreen.h"
#include "support/GuiTestSupport.h"

namespace {

TEST(BuildAviProfile, StoredValuesKeepTheirNamesAndDefaults) {
    ClearStoredSettings();
    CaptureSettings capture;
    capture.OutputFolder = "/recordings/";
    const BuildAviSettings fresh = LoadBuildAviSettings(capture);
    EXPECT_EQ(fresh.outputFile, QDir::homePath() + "/Tessaplume.avi");
    EXPECT_EQ(fresh.frameRate, 3);
    EXPECT_EQ(fresh.captureOutputFolder, "/recordings/");
    EXPECT_EQ(fresh.compression, CompressionOptions{});

    const CompressionOptions mjpeg{"mjpeg", 40, 12, 800};
    SaveBuildAviFields("/films/a b.avi", 12);
    SaveLastCompression(mjpeg);
    EXPECT_EQ(StoredValue("OutputFile").toString(), "/films/a b.avi");
    EXPECT_EQ(StoredValue("FrameRate").toInt(), 12);
    const BuildAviSettings loaded = LoadBuildAviSettings(capture);
    EXPECT_EQ(loaded.outputFile, "/films/a b.avi");
    EXPECT_EQ(loaded.frameRate, 12);
    EXPECT_EQ(loaded.compression, mjpeg);

    // A compression text that cannot be read gives the compression dialog's defaults.
    WriteProfileString("Compression", "not a choice");
    EXPECT_EQ(LoadBuildAviSettings(capture).compression, CompressionOptions{});
}

TEST(BuildAviProfile, MainWindowOpensTheDialogWithThemAndStoresWhatStartRead) {
    ClearStoredSettings();
    WriteProfileString("OutputFile", "/films/last.avi");
    WriteProfileInt("FrameRate", 7);
    ASSERT_TRUE(TheApp().InitInstance(std::make_unique<SyntheticScreen>(64, 64)));
    // The folder in force, which the Setup dialog may have changed since it was stored.
    QTemporaryDir recordings;
    TheApp().Settings().OutputFolder = recordings.path().toStdString();

    QString rate, file, startedIn, message;
    WhenModalOpens<CBuildAviDlg>([&](CBuildAviDlg* dialog) {
        rate = dialog->findChild<QLineEdit*>("frameRate")->text();
        file = dialog->findChild<QLineEdit*>("outputFile")->text();
        WhenModalOpens<QFileDialog>([&](QFileDialog* picker) {
            startedIn = picker->directory().path();
            picker->reject();
        });
        dialog->findChild<QPushButton*>("addFolder")->click();
        dialog->findChild<QLineEdit*>("frameRate")->setText("12");
        AnswerNextMessageBox(&message);
        dialog->OnStart();
        dialog->reject();
    });
    TheApp().MainFrame()->OnBuildAvi();
    EXPECT_EQ(rate, "7");
    EXPECT_EQ(file, "/films/last.avi");
    EXPECT_EQ(startedIn, recordings.path());
    EXPECT_EQ(message, "Nothing to do! No images to process.\nAdd images to the list first.");
    EXPECT_EQ(StoredValue("FrameRate").toInt(), 12);
    EXPECT_EQ(StoredValue("OutputFile").toString(), "/films/last.avi");
    TheApp().CloseMainFrame();
}

} // namespace
