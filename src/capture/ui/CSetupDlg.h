#pragma once
// The Setup dialog: output folder, file-name pattern, file type, JPEG quality, frame counter,
// refresh delay, dropping of unchanged frames and the preview's half swap. OK checks every
// number, copies the values into the settings and stores them at once.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "capture/CaptureSettings.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CSetupDlg : public QDialog {
    Q_OBJECT
  public:
    // Writes the settings to the store; false when they could not be written.
    using StoreSettings = std::function<bool()>;
    // Shows `settings`; OK copies the values into them and calls `store`.
    CSetupDlg(CaptureSettings& settings, StoreSettings store, QWidget* parent = nullptr);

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

    // Reads every field into the values above, in order. At the first refused number the
    // message box names the problem, the field gets the focus, and false is returned.
    bool ReadControls();
    // Shows the values above in the controls.
    void ShowValues();

  public slots:
    void accept() override;
    void OnBrowse();

  private:
    bool ReadNumber(QLineEdit* field, std::uint32_t low, std::uint32_t high, std::uint32_t& value);
    void Refuse(QLineEdit* field, const QString& message);

    CaptureSettings& settings_;
    StoreSettings store_;
    QLineEdit* outputFolder_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLineEdit* baseFileName_ = nullptr;
    QButtonGroup* type_ = nullptr;
    QLineEdit* quality_ = nullptr;
    QLineEdit* counter_ = nullptr;
    QLineEdit* delay_ = nullptr;
    QCheckBox* savePosition_ = nullptr;
    QCheckBox* saveIfDifferent_ = nullptr;
    QCheckBox* transpose_ = nullptr;
};
