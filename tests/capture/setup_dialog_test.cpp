// The Setup dialog on the capture settings it is given: what it shows, the checks of its fields
// and what it copies back and hands to be stored. How the program stores them and what its main
// window does after OK are tested in tests/app.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <optional>

#include "CaptureViewHost.h"
#include "capture/CaptureRect.h"
#include "capture/ui/CSetupDlg.h"
#include "support/GuiTestSupport.h"

namespace {

// Builds each dialog on one shared settings record whose folder and counter are set so the first
// test can tell them from the defaults; `stored` records whether, and with what, the dialog asked
// for its values to be kept.
class SetupDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        // DefaultCaptureSettings supplies the rest that OpensWithTheCurrentSettings expects:
        // pattern "Frame-%04d.jpg", delay 200, quality 75 and JPEG. A counter of 42 differs from
        // the 0 that the OK test types in.
        settings = DefaultCaptureSettings("/srv/frames/");
        settings.FrameCounter = 42;
    }
    // Keeps what the dialog hands to be stored, as it was at that moment.
    CSetupDlg::StoreSettings Store() {
        // Copies `settings` at the moment of the call. The OK test finds the typed values in that
        // copy, which shows the dialog writes into this same record before it asks for storing.
        // The lambda always answers true.
        return [this] {
            stored = settings;
            return true;
        };
    }
    // Looks controls up by object name. findChild gives null when no child has that name, and the
    // tests use the pointer directly.
    static QLineEdit* Edit(CSetupDlg& d, const char* name) { return d.findChild<QLineEdit*>(name); }
    static QAbstractButton* Button(CSetupDlg& d, const char* name) {
        return d.findChild<QAbstractButton*>(name);
    }

    CaptureSettings settings;
    // Stays empty until the store is called; cases that open a new dialog reset it first.
    std::optional<CaptureSettings> stored;
};

TEST_F(SetupDialogTest, OpensWithTheCurrentSettings) {
    // Transpose is not on in the defaults, so setting it here shows the checkbox follows the value
    // it is given.
    settings.Transpose = 1;
    CSetupDlg dialog(settings, Store());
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

// Each case opens a new dialog that differs from the defaults in one field only, so the message
// can come only from that field. The limits depend on the field: counter up to 999999, quality up
// to 100, delay up to INT_MAX, which is why "99999999999" gets different messages for delay and
// for counter.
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
        stored.reset();
        CSetupDlg dialog(settings, Store());
        dialog.show();
        Edit(dialog, c.field)->setText(c.text);
        QString message;
        // The message box appears during accept, so the answer is arranged first; it also records
        // the box's text.
        if (c.message != nullptr)
            AnswerNextMessageBox(&message);
        dialog.accept();
        if (c.message == nullptr) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(stored.has_value());
            continue;
        }
        EXPECT_EQ(message, c.message);
        // A refusal keeps the dialog open with the offending field focused and never calls the
        // store.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.focusWidget(), Edit(dialog, c.field));
        EXPECT_FALSE(stored.has_value()); // nothing was stored
    }
    // Accepted cases copy into the shared settings, and refused ones leave them alone. The " \t250
    // " case put 250 into Delay, and the later refused delay cases, "99999999999" and
    // "3000000000", left it there.
    EXPECT_EQ(settings.Delay, 250);
}

// The counter goes from 42 to 0, so a value that was never copied would show up as a mismatch.
// SaveFileType 2 stands for the PNG button.
TEST_F(SetupDialogTest, OkStoresAndCopiesEveryValueAtOnce) {
    CSetupDlg dialog(settings, Store());
    Edit(dialog, "outputFolder")->setText("/tmp/shots");
    Edit(dialog, "baseFileName")->setText("Shot-%03d.png");
    Edit(dialog, "counter")->setText("0");
    Edit(dialog, "quality")->setText("90");
    Button(dialog, "typePng")->setChecked(true);
    Button(dialog, "saveIfDifferent")->setChecked(false);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // Every value was copied before the store was asked to keep them.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->SaveFileType, 2);
    EXPECT_EQ(stored->OutputFolder, "/tmp/shots");
    EXPECT_EQ(stored->BaseFileName, "Shot-%03d.png");
    EXPECT_EQ(stored->JpegQuality, 90);
    EXPECT_EQ(stored->CaptureIfDifferent, 0);
    EXPECT_EQ(stored->FrameCounter, 0);
    EXPECT_EQ(dialog.SavePosition, 0);
    EXPECT_EQ(settings.FrameCounter, 0);
    EXPECT_EQ(settings.SaveFileType, 2);
}

TEST_F(SetupDialogTest, RefusedThenCancelledChangesNothing) {
    CSetupDlg dialog(settings, Store());
    dialog.show();
    Edit(dialog, "quality")->setText("101");
    // A delay of 5 is valid on its own, but the refusal of quality 101 keeps it from being copied:
    // nothing is copied until every field passes.
    Edit(dialog, "delay")->setText("5");
    QString message;
    AnswerNextMessageBox(&message);
    dialog.accept();
    dialog.reject();
    EXPECT_EQ(settings.JpegQuality, 75);
    EXPECT_EQ(settings.Delay, 200);
    EXPECT_FALSE(stored.has_value());
}

TEST_F(SetupDialogTest, StoredValuesNamingNoChoiceShowNone) {
    // 9 and 5 match no radio button and are not 1. The dialog shows nothing checked, and
    // ReadControls then reports -1 and 0.
    settings.SaveFileType = 9;
    settings.CaptureIfDifferent = 5;
    CSetupDlg dialog(settings, Store());
    for (const char* name : {"typeBmp", "typeJpeg", "typePng", "typeAvi"})
        EXPECT_FALSE(Button(dialog, name)->isChecked()) << name;
    EXPECT_FALSE(Button(dialog, "saveIfDifferent")->isChecked());
    ASSERT_TRUE(dialog.ReadControls());
    EXPECT_EQ(dialog.FileType, -1);
    EXPECT_EQ(dialog.SaveIfDifferent, 0);
}

// The file type does not change the names' extension, and the AVI builder picks its reader by the
// extension: a disagreement is shown under the type while the user edits, with a button that puts
// the type's extension into the pattern. It never stops OK.
TEST_F(SetupDialogTest, ATypeThatDisagreesWithThePatternIsShownAndCanBeFixed) {
    // The message and fix are checked only for cases where they are shown. `fixed` is the pattern
    // with the type's extension put in place of the old one, or added when there is none.
    struct Case {
        const char* pattern;
        const char* type;
        const char* message; // null: no disagreement shown
        const char* fixed;   // the pattern after the button
    } cases[] = {
        {"Frame-%04d.jpg", "typeJpeg", nullptr, nullptr},
        {"Frame-%04d.JPEG", "typeJpeg", nullptr, nullptr},
        {"Shot-%03d.png", "typePng", nullptr, nullptr},
        {"Frame-%04d.jpg", "typePng",
         "PNG data in \".jpg\" files: the AVI builder reads these as JPEG and will refuse them.",
         "Frame-%04d.png"},
        {"Frame-%04d.png", "typeBmp",
         "BMP data in \".png\" files: the AVI builder reads these as PNG and will refuse them.",
         "Frame-%04d.bmp"},
        {"a.b/Frame-%04d.bmp", "typeJpeg",
         "JPEG data in \".bmp\" files: the AVI builder reads these as BMP and will refuse them.",
         "a.b/Frame-%04d.jpg"},
        {"Frame.%04d", "typePng",
         "The frames' names do not end in a picture extension; the AVI builder will not read them.",
         "Frame.%04d.png"},
        {"frames/shot", "typeBmp",
         "The frames' names do not end in a picture extension; the AVI builder will not read them.",
         "frames/shot.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " " << c.type);
        stored.reset();
        CSetupDlg dialog(settings, Store());
        dialog.show();
        auto* message = dialog.findChild<QLabel*>("typeMismatch");
        auto* use = Button(dialog, "useTypeExtension");
        ASSERT_NE(message, nullptr);
        ASSERT_NE(use, nullptr);
        // The defaults agree.
        EXPECT_FALSE(message->isVisible());
        // The pattern is set first and the type second, so the label must follow changes to either
        // one.
        Edit(dialog, "baseFileName")->setText(c.pattern);
        Button(dialog, c.type)->setChecked(true);
        EXPECT_EQ(message->isVisible(), c.message != nullptr);
        EXPECT_EQ(use->isVisible(), c.message != nullptr);
        if (c.message == nullptr)
            continue;
        EXPECT_EQ(message->text(), c.message);
        // The button's text takes the extension from the part after the last dot of `fixed`. For
        // example, "a.b/Frame-%04d.jpg" gives "Use \".jpg\"" and "Frame.%04d.png" gives "Use
        // \".png\"".
        EXPECT_EQ(use->text(), QString("Use \"%1\"").arg(QString(c.fixed).section('.', -1).prepend('.')));
        use->click();
        EXPECT_EQ(Edit(dialog, "baseFileName")->text(), c.fixed);
        EXPECT_FALSE(message->isVisible());
        EXPECT_FALSE(use->isVisible());
    }
    // The disagreement does not stop OK: the pattern and the type are stored as they are.
    CSetupDlg dialog(settings, Store());
    dialog.show();
    Button(dialog, "typePng")->setChecked(true);
    EXPECT_TRUE(dialog.findChild<QLabel*>("typeMismatch")->isVisible());
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->BaseFileName, "Frame-%04d.jpg");
    EXPECT_EQ(stored->SaveFileType, 2);
    // Nor is anything shown for the AVI type, which writes no picture files.
    settings.SaveFileType = 3;
    CSetupDlg avi(settings, Store());
    avi.show();
    EXPECT_FALSE(avi.findChild<QLabel*>("typeMismatch")->isVisible());
}

TEST_F(SetupDialogTest, TypedAreaIsCheckedOnlyWhenChanged) {
    // Given as left, top, right, bottom: 200 x 100 starting at x = -30. The expected {100, 50,
    // 740, 530} likewise follows from 100 + 640 and 50 + 480.
    const CaptureRect area{-30, 8, 170, 108}; // dragged partly off the screen
    const CaptureRect screen{0, 0, 1280, 1024};
    // The limits come from the screen and the other field. With x = 1277, a width of at least 4
    // cannot fit in 1280, so x may be at most 1276. With x = 300, width may be at most 980. With y
    // = 1000, height may be at most 24.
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
        // This constructor also receives the current area and the screen; its store always answers
        // true.
        CSetupDlg dialog(
            settings, [] { return true; }, nullptr, area, screen);
        dialog.show();
        for (auto [name, text] : {std::pair{"areaX", c.x}, std::pair{"areaY", c.y},
                                  std::pair{"areaWidth", c.w}, std::pair{"areaHeight", c.h}})
            Edit(dialog, name)->setText(text);
        QString message;
        if (c.message != nullptr)
            AnswerNextMessageBox(&message);
        dialog.accept();
        // Typing back the very values shown counts as no change, so the first case passes with its
        // negative x, while "201" makes the area typed and the -30 is then refused.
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

} // namespace
