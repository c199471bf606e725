/*
 * Tests how the program keeps its capture settings and capture rectangle in the per-user settings
 * store. It covers the defaults on an empty profile, a save-and-load round trip, hand-edited and
 * out-of-range values, and the version text. Each fixture test starts from a cleared store and
 * closes the main frame afterwards, so a window opened by InitInstance never carries into the next
 * test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "app/ProfileStore.h"
#include "app/VersionText.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/CTessaplumeView.h"
#include "support/GuiTestSupport.h"

namespace {

QString SettingsFile() {
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Velmorant/Tessaplume.conf";
}

// Writes raw INI text, so the loader can be fed values the program itself never writes. The folder
// is made first because a cleared store may have none, and Truncate drops any earlier content. A
// failed open returns only from this helper, with the test marked failed.
void WriteSettingsFile(const QByteArray& text) {
    QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Velmorant");
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

class AppSettingsTest : public testing::Test {
  protected:
    void SetUp() override { ClearStoredSettings(); }
    void TearDown() override { TheApp().CloseMainFrame(); }
    CTessaplumeApp& app = TheApp();
};

TEST_F(AppSettingsTest, FreshProfileGivesTheDefaults) {
    app.LoadSettings();
    EXPECT_EQ(app.Settings().OutputFolder, qEnvironmentVariable("HOME").toStdString() + "/");
    EXPECT_EQ(app.Settings().BaseFileName, "Frame-%04d.jpg");
    EXPECT_EQ(app.Settings().Delay, 200);
    EXPECT_EQ(app.Settings().SaveFileType, 1);
    EXPECT_EQ(app.Settings().JpegQuality, 75);
    EXPECT_EQ(app.Settings().CaptureIfDifferent, 1);
    EXPECT_EQ(app.Settings().Transpose, 0);
}

TEST_F(AppSettingsTest, SavedSettingsReadBackAndTheCounterIsNotStored) {
    app.Settings().OutputFolder = "/tmp/a b/%d";
    app.Settings().BaseFileName = "Shot-%03d.png";
    app.Settings().Delay = 1000;
    app.Settings().SaveFileType = 2;
    app.Settings().JpegQuality = 40;
    app.Settings().CaptureIfDifferent = 0;
    app.Settings().Transpose = 1;
    // Given a nonzero value so the check below proves SaveSettings leaves the counter out, rather
    // than the key happening to be absent.
    app.Settings().FrameCounter = 77;
    app.SaveSettings();
    EXPECT_FALSE(StoredValue("FrameCounter").isValid());
    EXPECT_EQ(StoredValue("Delay").toInt(), 1000);

    CaptureSettings saved = app.Settings();
    app.Settings().OutputFolder.clear();
    app.Settings().BaseFileName.clear();
    // Every field gets -3, which none of the saved values equals, so a field LoadSettings failed
    // to overwrite would show up in the checks.
    app.Settings().Delay = app.Settings().SaveFileType = app.Settings().JpegQuality =
        app.Settings().CaptureIfDifferent = app.Settings().Transpose = -3;
    app.LoadSettings();
    EXPECT_EQ(app.Settings().OutputFolder, saved.OutputFolder);
    EXPECT_EQ(app.Settings().BaseFileName, saved.BaseFileName);
    EXPECT_EQ(app.Settings().Delay, 1000);
    EXPECT_EQ(app.Settings().SaveFileType, 2);
    EXPECT_EQ(app.Settings().JpegQuality, 40);
    EXPECT_EQ(app.Settings().CaptureIfDifferent, 0);
    EXPECT_EQ(app.Settings().Transpose, 1);
}

TEST_F(AppSettingsTest, HandEditedValuesAreReadAsTheirText) {
    // Commas make the INI reader see a list; a word where a number belongs gives the default.
    WriteSettingsFile("[Settings]\nCaptRect=10, 20, 30, 40\nDelay=soon\nBaseFileName=a,b%d.png\n");
    // Goes through InitInstance rather than LoadSettings because the capture rectangle is only
    // read into the view at startup.
    ASSERT_TRUE(app.InitInstance(std::make_unique<SyntheticScreen>(64, 64)));
    const CaptureRect rect = app.MainFrame()->GetView()->CaptureRect;
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(app.Settings().Delay, 200);
    EXPECT_EQ(app.Settings().BaseFileName, "a,b%d.png");
}

TEST_F(AppSettingsTest, CaptureRectKeepsCoordinatesTheStoredTextLacks) {
    ASSERT_TRUE(app.InitInstance(std::make_unique<SyntheticScreen>(64, 64)));
    CTessaplumeView* view = app.MainFrame()->GetView();
    struct Case {
        const char* stored; // null: absent
        CaptureRect expected;
    } cases[] = {
        {nullptr, {400, 300, 500, 300}},
        {"10,20", {10, 20, 3, 4}},
        {",,5,6,7", {5, 6, 7, 4}},
        {"a,b,c,d", {0, 0, 0, 0}},
    };
    // Each case starts from a cleared store and the rectangle {1,2,3,4}, so the expected value
    // shows what was replaced. "10,20" sets only left and top and keeps 3,4. In ",,5,6,7" the
    // empty fields are dropped and 5,6,7 fill left, top and right, with bottom kept at 4.
    // Unreadable words give zeros, and an absent key gives {400,300,500,300}.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        ClearStoredSettings();
        if (c.stored != nullptr)
            WriteProfileString("CaptRect", c.stored);
        view->CaptureRect = {1, 2, 3, 4};
        app.LoadCaptureRect(*view);
        EXPECT_EQ(view->CaptureRect, c.expected);
    }
    view->CaptureRect = {-5, 6, 700, 800};
    app.SaveCaptureRect(*view);
    EXPECT_EQ(StoredValue("CaptRect").toString(), "-5,6,700,800");
}

TEST_F(AppSettingsTest, AStartAndEndWriteNoSetting) {
    ASSERT_TRUE(app.InitInstance(std::make_unique<SyntheticScreen>(64, 64)));
    // One tick and a normal close must still leave the store empty, so no setting is written on
    // start or exit.
    app.MainFrame()->GetView()->Tick();
    app.MainFrame()->close();
    app.CloseMainFrame();
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Velmorant", "Tessaplume");
    EXPECT_TRUE(settings.allKeys().isEmpty()) << settings.allKeys().join(",").toStdString();
}

TEST_F(AppSettingsTest, OutOfRangeStoredValuesRunWithoutHarm) {
    WriteProfileInt("Delay", -5);
    WriteProfileInt("SaveFileType", 9);
    WriteProfileInt("JpegQuality", 500);
    ASSERT_TRUE(app.InitInstance(std::make_unique<SyntheticScreen>(600, 500)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.MainFrame()));
    CTessaplumeView* view = app.MainFrame()->GetView();
    // A stored Delay of -5 gives a timer interval of 0.
    EXPECT_EQ(view->TimerInterval(), 0);
    app.MainFrame()->GetView()->OnCaptureStartStop();
    view->Tick();
    CTessaplumeDoc* doc = app.MainFrame()->GetDocument();
    doc->Recorder().Flush();
    // The tick counts one frame, yet with SaveFileType 9 the recorder neither writes nor fails a
    // file.
    EXPECT_EQ(app.Settings().FrameCounter, 1);
    EXPECT_EQ(doc->Recorder().FramesWritten() + doc->Recorder().FramesFailed(), 0u);
}

TEST(VersionText, FollowsTheFileVersion) {
    struct Case {
        std::optional<FileVersion> version;
        const char* text;
    } cases[] = {
        {FileVersion{1, 3, 0, 0}, "1.3"},
        {FileVersion{1, 3, 6, 0}, "1.36"},
        {FileVersion{1, 3, 6, 2}, "1.36+ Beta 2"},
        {FileVersion{2, 10, 0, 0}, "2.10"},
        {std::nullopt, "1.00"},
    };
    // The fourth number adds "+ Beta n". A missing version gives "1.00". Each case starts from
    // "old" to show that the text is replaced and the same string is returned by reference.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = "old";
        EXPECT_EQ(&BuildVersionText(text, c.version), &text);
        EXPECT_EQ(text, c.text);
    }
    std::string built;
    EXPECT_EQ(BuildVersionText(built, ProgramFileVersion()), "1.36");
}

} // namespace
