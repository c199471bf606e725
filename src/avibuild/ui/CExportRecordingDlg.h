#pragma once
// The "Export recording" dialog: a recording's timing file becomes one clip (MP4, WebM, MKV or
// GIF) with the recording's real timing, at a quality and a largest width the user picks. The
// export is an ordinary build (BuildEngine) of the timing file's frames; a progress bar follows
// it and Stop ends it, leaving the clip with the frames written so far (or no file when none
// was). Opened modally from the main window with the last recording's timing file; it stores
// nothing.

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "avibuild/BuildEngine.h"
#include "avibuild/BuildHost.h"
#include "avibuild/ClipSinks.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

class CExportRecordingDlg : public QDialog, private BuildHost {
    Q_OBJECT
  public:
    // Makes the writer for the clip's name; MakeClipSink unless a test hands in another.
    using SinkMaker = std::function<Result<std::unique_ptr<FrameSink>>(const std::string& path,
                                                                       const ClipRequest& request)>;

    // Opens with `timingFile` (may be empty) and the clip's name beside it, as MP4.
    explicit CExportRecordingDlg(const QString& timingFile, QWidget* parent = nullptr,
                                 SinkMaker makeSink = MakeClipSink);
    ~CExportRecordingDlg() override;

    QString TimingFile() const;
    QString OutputFile() const;
    bool IsExporting() const { return exporting_; }
    // How the last export ended, and its closing words ("Exported 42 frames to ...").
    const BuildReport& LastReport() const { return lastReport_; }
    QString ResultText() const;

  public slots:
    // Export: reads the fields, makes the writer and runs the build; a field or timing file
    // that cannot be used is shown in a message box and nothing is made.
    void OnExport();
    void OnBrowse();
    // The close button, the close box and Escape: stop a running export, close otherwise.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnTimingFileEdited(const QString& text);
    void OnFormatChosen(int index);
    void Refuse(const QString& text);

    // BuildHost: how the export reaches the dialog.
    int LineCount() override;
    bool LineAt(int index, std::string& text) override;
    void SelectLine(int) override {}
    void ShowPreview(const DibHandle*) override {}
    bool DrawsPreviews() const override { return false; }
    void SetCounterText(const std::string& text) override;
    BuildAnswer Ask(const BuildQuestion& question) override;
    void PumpEvents() override;
    void DebugOutput(const std::string&) override {}
    CompressionChooser* Compression() override { return nullptr; }
    void BuildRunning(bool running) override;
    void LineStarted(int index, int count) override;

    SinkMaker makeSink_;
    QLineEdit* timingEdit_ = nullptr;
    QComboBox* formatBox_ = nullptr;
    QSpinBox* qualityBox_ = nullptr;
    QSpinBox* widthBox_ = nullptr;
    QLineEdit* outputEdit_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;

    bool exporting_ = false;
    std::vector<std::string> lines_;
    BuildEngine engine_;
    BuildReport lastReport_;
    QString resultText_;
};
