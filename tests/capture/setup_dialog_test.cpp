#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "../app/GuiTestSupport.h"
#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "capture/CaptureRect.h"
#include "capture/SyntheticScreen.h"
#include "capture/ui/CSetupDlg.h"
#include "capture/ui/CTessaplumeView.h"

namespace {

class SetupDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        ClearStoredSettings();
        CTessaplumeApp& app = TheApp();
        app.LoadSettings();
        app.OutputFolder = "/srv/frames/";
        app.FrameCounter = 42;
    }
    void TearDown() override { TheApp().CloseMainFrame(); }
    static QLineEdit* Edit(CSetupDlg& d, const char* name) { return d.findChild<QLineEdit*>(name); }
    static QAbstractButton* Button(CSetupDlg& d, const char* name) {
        return d.findChild<QAbstractButton*>(name);
    }
};

TEST_F(SetupDialogTest, OpensWithTheCurrentSettings) {
    TheApp().Transpose = 1;
    CSetupDlg dialog(TheApp(), [] { return TheApp().SaveSettings(); });
    EXPECT_EQ(Edit(dialog, "outputFolder")->text(), "/srv/frames/");
    EXPECT_EQ(Edit(dialog, "baseFileName")->text(), "Frame-%04d.jpg");
    EXPECT_EQ(Edit(dialog, "counter")->text(), "42");
    EXPECT_EQ(Edit(dialog, "delay")->text(), "200");
    EXPECT_EQ(Edit(dialog, "quality")->text(), "75");
    EXPECT_TRUE(Button(dialog, "typeJpeg")->isChecked());
    EXPECT_FALSE(Button(dialog, "typeAvi")->isEnabled());
    EXPECT_FALSE(Button(dialog, "savePosition")->isChecked());
    EXPECT_TRUE(Button(dialog, "saveIfDifferent")->isChecked());
    EXPECT_TRUE(Button(dialog, "transpose")->isChecked());
}

TEST_F(SetupDialogTest, NumbersAreCheckedInOrderWithTheExactMessages) {
    struct Case {
        const char* field;
        const char* text;
        const char* message; // null: accepted
    } cases[] = {
        {"quality", "101", "Please enter an integer between 0 and 100."},
        {"counter", "1000000", "Please enter an integer between 0 and 999999."},
        {"counter", "999999", nullptr},
        {"delay", "abc", "Please enter a positive integer."},
        {"counter", "-1", "Please enter a positive integer."},
        {"delay", " \t250  ", nullptr},
        {"delay", "25 0", "Please enter a positive integer."},
        {"quality", "", "Please enter a positive integer."},
        {"quality", "0", nullptr},
        {"delay", "99999999999", "Please enter an integer between 0 and 2147483647."},
        {"counter", "99999999999", "Please enter an integer between 0 and 999999."},
        {"counter", "+0", "Please enter a positive integer."},
        {"counter", " +07", nullptr},
        {"delay", "3000000000", "Please enter an integer between 0 and 2147483647."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " = '" << c.text << "'");
        ClearStoredSettings();
        CSetupDlg dialog(TheApp(), [] { return TheApp().SaveSettings(); });
        dialog.show();
        Edit(dialog, c.field)->setText(c.text);
        QString message;
        if (c.message != nullptr)
            AnswerNextMessageBox(&message);
        dialog.accept();
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(StoredValue("Delay").isValid());
            continue;
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), Edit(dialog, c.field));
        EXPECT_FALSE(StoredValue("Delay").isValid()); // nothing was stored
    }
    EXPECT_EQ(TheApp().Delay, 250);
}

TEST_F(SetupDialogTest, OkStoresAndCopiesEveryValueAtOnce) {
    CSetupDlg dialog(TheApp(), [] { return TheApp().SaveSettings(); });
    Edit(dialog, "outputFolder")->setText("/tmp/shots");
    Edit(dialog, "baseFileName")->setText("Shot-%03d.png");
    Edit(dialog, "counter")->setText("0");
    Edit(dialog, "quality")->setText("90");
    Button(dialog, "typePng")->setChecked(true);
    Button(dialog, "saveIfDifferent")->setChecked(false);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(StoredValue("SaveFileType").toInt(), 2);
    EXPECT_EQ(StoredValue("OutputFolder").toString(), "/tmp/shots");
    EXPECT_EQ(StoredValue("BaseFileName").toString(), "Shot-%03d.png");
    EXPECT_EQ(StoredValue("JpegQuality").toInt(), 90);
    EXPECT_EQ(StoredValue("CaptureIfDifferent").toInt(), 0);
    EXPECT_FALSE(StoredValue("CaptRect").isValid());
    EXPECT_EQ(TheApp().FrameCounter, 0);
    EXPECT_EQ(TheApp().SaveFileType, 2);
}

TEST_F(SetupDialogTest, RefusedThenCancelledChangesNothing) {
    CSetupDlg dialog(TheApp(), [] { return TheApp().SaveSettings(); });
    dialog.show();
    Edit(dialog, "quality")->setText("101");
    Edit(dialog, "delay")->setText("5");
    QString message;
    AnswerNextMessageBox(&message);
    dialog.accept();
    dialog.reject();
    EXPECT_EQ(TheApp().JpegQuality, 75);
    EXPECT_EQ(TheApp().Delay, 200);
    EXPECT_FALSE(StoredValue("Delay").isValid());
}

TEST_F(SetupDialogTest, StoredValuesNamingNoChoiceShowNone) {
    TheApp().SaveFileType = 9;
    TheApp().CaptureIfDifferent = 5;
    CSetupDlg dialog(TheApp(), [] { return TheApp().SaveSettings(); });
    for (const char* name : {"typeBmp", "typeJpeg", "typePng", "typeAvi"})
        EXPECT_FALSE(Button(dialog, name)->isChecked()) << name;
    EXPECT_FALSE(Button(dialog, "saveIfDifferent")->isChecked());
    ASSERT_TRUE(dialog.ReadControls());
    EXPECT_EQ(dialog.FileType, -1);
    EXPECT_EQ(dialog.SaveIfDifferent, 0);
}

TEST_F(SetupDialogTest, FromTheViewOkRestartsTheTimerAndStoresThePositionOnRequest) {
    ASSERT_TRUE(TheApp().InitInstance(std::make_unique<SyntheticScreen>(64, 64)));
    CTessaplumeView* view = TheApp().MainFrame()->GetView();
    for (bool savePosition : {false, true}) {
        SCOPED_TRACE(savePosition);
        ClearStoredSettings();
        view->CaptureRect = {7, 8, 207, 108};
        WhenModalOpens<CSetupDlg>([savePosition](CSetupDlg* d) {
            d->findChild<QLineEdit*>("delay")->setText("1000");
            d->findChild<QAbstractButton*>("savePosition")->setChecked(savePosition);
            d->accept();
        });
        TheApp().MainFrame()->OnSetup();
        EXPECT_EQ(view->TimerInterval(), 1000);
        EXPECT_EQ(StoredValue("CaptRect").toString(), savePosition ? QString("7,8,207,108") : QString());
    }
}

TEST_F(SetupDialogTest, TypedAreaIsCheckedOnlyWhenChanged) {
    const CaptureRect area{-30, 8, 170, 108}; // dragged partly off the screen
    const CaptureRect screen{0, 0, 1280, 1024};
    struct Case {
        const char* x;
        const char* y;
        const char* w;
        const char* h;
        const char* field;   // the field refused, or null
        const char* message; // its message
        bool typed;
        CaptureRect expected;
    } cases[] = {
        {"-30", "8", "200", "100", nullptr, nullptr, false, area},
        {"100", "50", "640", "480", nullptr, nullptr, true, {100, 50, 740, 530}},
        {" 0", "0", "1280", "1024", nullptr, nullptr, true, screen},
        {"-30", "8", "201", "100", "areaX", "Please enter a positive integer.", true, {}},
        {"1277", "8", "3", "100", "areaX", "Please enter an integer between 0 and 1276.", true, {}},
        {"300", "8", "1000", "100", "areaWidth", "Please enter an integer between 4 and 980.", true, {}},
        {"0", "1000", "10", "30", "areaHeight", "Please enter an integer between 4 and 24.", true, {}},
        {"0", "0", "10", "ten", "areaHeight", "Please enter a positive integer.", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        CSetupDlg dialog(
            TheApp(), [] { return true; }, nullptr, area, screen);
        dialog.show();
        for (auto [name, text] : {std::pair{"areaX", c.x}, std::pair{"areaY", c.y},
                                  std::pair{"areaWidth", c.w}, std::pair{"areaHeight", c.h}})
            Edit(dialog, name)->setText(text);
        QString message;
        if (c.message != nullptr)
            AnswerNextMessageBox(&message);
        dialog.accept();
        EXPECT_EQ(dialog.AreaTyped, c.typed);
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.Area, c.expected) << FormatCaptureRect(dialog.Area);
            continue;
        }
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), Edit(dialog, c.field));
    }
}

TEST_F(SetupDialogTest, FromTheViewATypedAreaMovesTheRectangleAndResizesTheView) {
    ASSERT_TRUE(TheApp().InitInstance(std::make_unique<SyntheticScreen>(1000, 800)));
    CMainFrame* frame = TheApp().MainFrame();
    CTessaplumeView* view = frame->GetView();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    WhenModalOpens<CSetupDlg>([](CSetupDlg* d) {
        d->findChild<QLineEdit*>("areaX")->setText("30");
        d->findChild<QLineEdit*>("areaY")->setText("40");
        d->findChild<QLineEdit*>("areaWidth")->setText("320");
        d->findChild<QLineEdit*>("areaHeight")->setText("210");
        d->findChild<QAbstractButton*>("savePosition")->setChecked(true);
        d->accept();
    });
    frame->OnSetup();
    EXPECT_TRUE(QTest::qWaitFor([view] { return view->DeviceSize() == QSize(320, 210); }, 2000));
    EXPECT_EQ(view->CaptureRect, (CaptureRect{30, 40, 350, 250}));
    EXPECT_EQ(StoredValue("CaptRect").toString(), "30,40,350,250");

    // The screen's own size bounds the typed area.
    QString message;
    WhenModalOpens<CSetupDlg>([&message](CSetupDlg* d) {
        d->findChild<QLineEdit*>("areaWidth")->setText("980");
        AnswerNextMessageBox(&message);
        d->accept();
        d->reject();
    });
    frame->OnSetup();
    EXPECT_EQ(message, "Please enter an integer between 4 and 970.");
    EXPECT_EQ(view->CaptureRect, (CaptureRect{30, 40, 350, 250}));
}

} // namespace
