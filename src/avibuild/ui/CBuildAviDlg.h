#pragma once
// The "Build AVI file" dialog: collects the frame list (pictures and list-file lines), the frame
// rate and the output file, and runs a build when Start is pressed, showing each picture in its
// preview and the frames written in its counter. Opened modally from the capture view; the list
// starts empty every time. It opens with the values handed in and stores nothing: what the user
// confirms goes out by its signals, for the program that opened it to keep.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "avibuild/BuildEngine.h"
#include "avibuild/BuildHost.h"
#include "avibuild/ui/BuildAviSettings.h"

class CBuildAviPreview;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class CDialogCompressionChooser;

class CBuildAviDlg : public QDialog, private BuildHost {
    Q_OBJECT
  public:
    explicit CBuildAviDlg(const BuildAviSettings& settings, QWidget* parent = nullptr);
    ~CBuildAviDlg() override;

    // The frame list's lines, as bytes (paths and list-file lines are kept exactly as given).
    int LineCountForTest() const;
    std::vector<std::string> Lines() const;

    // Appends lines to the frame list.
    void AppendLines(const std::vector<std::string>& lines);
    // What the pickers of "Add pictures...", "Add folder..." and "Add list..." do once the user
    // has picked: append the files / the folder's pictures / the list file's lines. A list file
    // that cannot be read is reported and adds nothing.
    void AddPictureFiles(const QStringList& paths);
    void AddFolderPictures(const QString& folder);
    void AddListFile(const QString& path);
    // Dropped files and folders, as a drop delivers them: the fields are read back first (a
    // refused frame rate shows its message), then every path is appended unchecked.
    void AddDroppedPaths(const QStringList& paths);

    // Reads the frame-rate and output-file fields back. A refused frame rate shows its message,
    // puts the focus on the field and stops the exchange (the output file is then not read).
    bool ReadFields();
    int FrameRate() const { return frameRate_; }
    const QString& OutputFile() const { return outputFile_; }

    bool IsBuilding() const { return building_; }
    // How the last build ended.
    const BuildReport& LastReport() const { return lastReport_; }
    const DibHandle* PreviewPicture() const;

  signals:
    // A line for the main window's status bar: a picture reader's warning during a build.
    void StatusMessage(const QString& text);
    // Start read the fields back: the values the next dialog should open with. Sent before the
    // build begins, and not when a field was refused.
    void FieldsConfirmed(const QString& outputFile, int frameRate);
    // The compression dialog was confirmed with this choice, which it opens with next time.
    void CompressionChosen(const CompressionOptions& options);

  public slots:
    void OnAddPictures();
    void OnAddFolder();
    void OnAddList();
    void OnClear();
    void OnStart();
    void OnSort();
    // The close button, the close box and Escape: stop a running build, close otherwise.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void CreateControls();
    void LayOutControls();
    void AppendLine(const std::string& line);

    // BuildHost: how a build reaches the dialog.
    int LineCount() override;
    bool LineAt(int index, std::string& text) override;
    void SelectLine(int index) override;
    void ShowPreview(const DibHandle* picture) override;
    void SetCounterText(const std::string& text) override;
    BuildAnswer Ask(const BuildQuestion& question) override;
    void PumpEvents() override;
    void DebugOutput(const std::string& text) override;
    void PictureWarning(const std::string& path, const std::string& text) override;
    CompressionChooser* Compression() override;
    void BuildRunning(bool running) override;

    QLabel* counter_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* startButton_ = nullptr;
    CBuildAviPreview* preview_ = nullptr;
    QListWidget* frameList_ = nullptr;
    QLineEdit* frameRateEdit_ = nullptr;
    QLineEdit* outputFileEdit_ = nullptr;

    int frameRate_ = kDefaultFrameRate;
    QString outputFile_;
    QString captureOutputFolder_;
    bool building_ = false;
    BuildEngine engine_;
    BuildReport lastReport_; // keeps the previous picture of ">mergeframes" while the dialog lives
    std::unique_ptr<CDialogCompressionChooser> chooser_;
};
