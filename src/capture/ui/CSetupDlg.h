#pragma once
// The Setup dialog: output folder, file-name pattern, file type, JPEG quality, frame counter,
// refresh delay, dropping of unchanged frames and the preview's half swap; and the capture area
// typed as X, Y, width and height. OK checks every number, copies the values into the settings
// and stores them at once; the caller moves the capture area when it was typed.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "capture/CaptureRect.h"
#include "capture/CaptureSettings.h"

class QButtonGroup;
class QCheckBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CSetupDlg : public QDialog {
    Q_OBJECT
  public:
    // Writes the settings to the store; false when they could not be written.
    using StoreSettings = std::function<bool()>;
    // Shows `settings` and the capture area `area`; OK copies the values into the settings and
    // calls `store`. A typed area must lie on `screen` (device pixels; empty when its size is
    // not known, which leaves only the limits of the coordinates).
    CSetupDlg(CaptureSettings& settings, StoreSettings store, QWidget* parent = nullptr,
              const CaptureRect& area = {}, const CaptureRect& screen = {});

    // The dialog's values, in the order they are checked.
    QString BaseFileName;
    QString OutputFolder;
    std::uint32_t Counter = 0;
    std::uint32_t Delay = 0;
    int SavePosition = 0; // "Save capture position now" was checked
    std::uint32_t Quality = 0;
    int FileType = 0; // index of the checked type button, -1 for none
    int SaveIfDifferent = 0;
    int Transpose = 0;
    // The capture area; AreaTyped when one of its four fields was changed, and only then is the
    // area read and checked (an area left alone may lie partly off the screen, as drags leave it).
    CaptureRect Area;
    bool AreaTyped = false;

    // Reads every field into the values above, in order. At the first refused number the
    // message box names the problem, the field gets the focus, and false is returned.
    bool ReadControls();
    // Shows the values above in the controls.
    void ShowValues();

  public slots:
    void accept() override;
    void OnBrowse();
    // Puts the checked type's extension into the file-name pattern.
    void OnUseTypeExtension();

  private:
    void CreateControls();
    // The file-type buttons, added to `row`; returns the first.
    QWidget* CreateTypeButtons(QLayout* row);
    QLabel* Label(const char* text, QWidget* buddy);
    QGridLayout* FieldGrid();
    QDialogButtonBox* CreateButtons();
    void LayOut();
    void CopySettings();
    bool ReadArea();
    bool ReadNumber(QLineEdit* field, std::uint32_t low, std::uint32_t high, std::uint32_t& value);
    void Refuse(QLineEdit* field, const QString& message);
    // Shows or hides the line under the type buttons that says the type and the pattern's
    // extension disagree, and the button that puts them in agreement.
    void ShowTypeMismatch();

    CaptureSettings& settings_;
    StoreSettings store_;
    QLineEdit* outputFolder_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLineEdit* baseFileName_ = nullptr;
    QButtonGroup* type_ = nullptr;
    QLabel* typeMismatch_ = nullptr;
    QPushButton* useTypeExtension_ = nullptr;
    QLineEdit* quality_ = nullptr;
    QLineEdit* counter_ = nullptr;
    QLineEdit* delay_ = nullptr;
    QCheckBox* savePosition_ = nullptr;
    QCheckBox* saveIfDifferent_ = nullptr;
    QCheckBox* transpose_ = nullptr;
    QLineEdit* areaX_ = nullptr;
    QLineEdit* areaY_ = nullptr;
    QLineEdit* areaWidth_ = nullptr;
    QLineEdit* areaHeight_ = nullptr;
    CaptureRect screen_;
};
