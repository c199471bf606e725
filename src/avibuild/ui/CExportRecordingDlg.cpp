/*
 * Exports a recording, read from its timing file, as a clip by running the same BuildEngine as the
 * Build AVI dialog, with this dialog acting as the build host. When Export is pressed, the fields
 * become a ClipRequest. makeSink_ creates the frame sink for the output name. PlanRecordingExport
 * turns the timing file into frame lines and a frame rate, and engine_.Run reads those lines back
 * through LineCount and LineAt. While Run is working, BuildRunning locks the fields and relabels
 * Close as Stop, and closing only asks the engine to stop. The outcome sentence is kept in
 * resultText_ and shown in the status label.
 */
#include "avibuild/ui/CExportRecordingDlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "avibuild/RecordingExport.h"
#include "avibuild/TimingList.h"
#include "avibuild/ui/BuildQuestionBox.h"

namespace {

// Paths are handed to the engine as the local 8-bit file-name bytes QFile::encodeName gives;
// FromBytes reverses the conversion for display.
std::string ToBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString FromBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Default for the 0-100 quality box.
constexpr int kDefaultQuality = 75;
// A clip of a whole screen is rarely wanted at its full size; 0 keeps the recorded width.
constexpr int kDefaultMaxWidth = 0;

} // namespace

CExportRecordingDlg::CExportRecordingDlg(const QString& timingFile, QWidget* parent, SinkMaker makeSink)
    : QDialog(parent), makeSink_(std::move(makeSink)) {
    setWindowTitle("Export recording");

    timingEdit_ = new QLineEdit(timingFile, this);
    timingEdit_->setObjectName("timingFile");
    auto* browse = new QPushButton("&Browse...", this);
    browse->setObjectName("browse");
    formatBox_ = new QComboBox(this);
    formatBox_->setObjectName("format");
    for (const ClipFormat& format : ClipFormats())
        formatBox_->addItem(format.name, QString(format.extension));
    qualityBox_ = new QSpinBox(this);
    qualityBox_->setObjectName("quality");
    qualityBox_->setRange(0, 100);
    qualityBox_->setValue(kDefaultQuality);
    widthBox_ = new QSpinBox(this);
    widthBox_->setObjectName("maxWidth");
    // Zero displays as "as recorded"; larger values step by 160 pixels.
    widthBox_->setRange(0, 32767);
    widthBox_->setSingleStep(160);
    widthBox_->setSpecialValueText("as recorded");
    widthBox_->setSuffix(" pixels");
    widthBox_->setValue(kDefaultMaxWidth);
    outputEdit_ = new QLineEdit(this);
    outputEdit_->setObjectName("outputFile");
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    // A placeholder range until an export sets it to the number of frame lines.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    exportButton_ = new QPushButton("&Export", this);
    exportButton_->setObjectName("export");
    exportButton_->setDefault(true);
    closeButton_ = new QPushButton("Clos&e", this);
    closeButton_->setObjectName("close");

    auto* timingRow = new QHBoxLayout;
    timingRow->addWidget(timingEdit_, 1);
    timingRow->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow("&Timing file:", timingRow);
    form->addRow("&Format:", formatBox_);
    form->addRow("&Quality (0-100):", qualityBox_);
    form->addRow("Largest &width:", widthBox_);
    form->addRow("&Save as:", outputEdit_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exportButton_);
    buttons->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    layout->addLayout(buttons);
    setMinimumWidth(480);

    connect(browse, &QPushButton::clicked, this, &CExportRecordingDlg::OnBrowse);
    connect(exportButton_, &QPushButton::clicked, this, &CExportRecordingDlg::OnExport);
    connect(closeButton_, &QPushButton::clicked, this, &CExportRecordingDlg::reject);
    connect(timingEdit_, &QLineEdit::textChanged, this, &CExportRecordingDlg::OnTimingFileEdited);
    connect(formatBox_, &QComboBox::currentIndexChanged, this, &CExportRecordingDlg::OnFormatChosen);
    // The line edit already held this text before textChanged was connected, so the first output
    // name is derived here by an explicit call.
    OnTimingFileEdited(timingFile);
}

CExportRecordingDlg::~CExportRecordingDlg() = default;

QString CExportRecordingDlg::TimingFile() const {
    return timingEdit_->text();
}

QString CExportRecordingDlg::OutputFile() const {
    return outputEdit_->text();
}

QString CExportRecordingDlg::ResultText() const {
    return resultText_;
}

void CExportRecordingDlg::OnTimingFileEdited(const QString& text) {
    // The clip goes beside its recording unless the user names another place.
    if (text.isEmpty())
        return;
    outputEdit_->setText(
        FromBytes(ExportNameFor(ToBytes(text), formatBox_->currentData().toString().toStdString())));
}

void CExportRecordingDlg::OnFormatChosen(int) {
    // The clip's name follows the format: its ending is replaced, the rest kept as typed.
    QString name = outputEdit_->text();
    const QFileInfo info(name);
    // Only a recognised clip ending is removed. For example, "clip.mp4" loses "mp4" and its dot,
    // leaving "clip", before the new extension is appended. A name like "notes.txt" keeps its
    // ending and gets the extension added after it.
    if (!info.suffix().isEmpty() && IsClipName(ToBytes(name)))
        name.chop(info.suffix().size() + 1);
    // An empty name stays empty instead of becoming just an extension.
    if (!name.isEmpty())
        outputEdit_->setText(name + formatBox_->currentData().toString());
}

void CExportRecordingDlg::OnBrowse() {
    // The picker opens in the current timing file's folder. Cancelling returns an empty string and
    // leaves the field unchanged.
    const QString chosen = QFileDialog::getOpenFileName(this, "Timing file", QFileInfo(TimingFile()).path(),
                                                        "Timing files (*.timing);;All files (*)");
    if (!chosen.isEmpty())
        timingEdit_->setText(chosen);
}

// A refusal is recorded as the result, shown in the status label and announced in a warning box.
void CExportRecordingDlg::Refuse(const QString& text) {
    resultText_ = text;
    status_->setText(text);
    QMessageBox::warning(this, "Export recording", text);
}

void CExportRecordingDlg::OnExport() {
    // Run processes events while it works, so this slot could be reached again during an export;
    // the flag prevents a nested run.
    if (exporting_)
        return;
    const std::string timing = ToBytes(TimingFile());
    const std::string output = ToBytes(OutputFile());
    if (timing.empty()) {
        Refuse("Choose the timing file of a recording.");
        return;
    }
    if (!IsClipName(output)) {
        Refuse("The clip's name must end in .mp4, .webm, .mkv or .gif.");
        return;
    }
    const ClipRequest request{qualityBox_->value(), widthBox_->value()};
    // The sink is created before planning because the plan depends on whether the sink keeps each
    // frame's own time.
    Result<std::unique_ptr<FrameSink>> sink = makeSink_(output, request);
    if (!sink) {
        Refuse(QString::fromStdString(sink.error().message));
        return;
    }
    Result<RecordingExportPlan> plan =
        PlanRecordingExport(timing, (*sink)->KeepsFrameTimes(), request.maxWidth);
    if (!plan) {
        Refuse(QString::fromStdString(plan.error().message));
        return;
    }
    // The planned lines are kept for LineAt during the run, and the progress bar is scaled to
    // their number.
    lines_ = std::move(plan->lines);
    progress_->setRange(0, static_cast<int>(lines_.size()));
    progress_->setValue(0);
    BuildSettings settings;
    settings.frameRate = plan->frameRate;
    settings.outputFile = output;
    // Run blocks until the build ends, calling back into this dialog for lines, progress,
    // questions and event pumping.
    lastReport_ = engine_.Run(*this, settings, **sink);

    // What became of the clip, in the words the Build AVI dialog uses for its files.
    std::string text;
    // A stop counts as a partial export only if frames were written. A stop with 0 frames, and
    // every other outcome, reads "Not exported".
    if (lastReport_.outcome == BuildOutcome::Completed)
        text = "Exported " + std::to_string(lastReport_.framesWritten) + " frames to '" + output + "'";
    else if (lastReport_.outcome == BuildOutcome::Stopped && lastReport_.framesWritten > 0)
        text = "Stopped: '" + output + "' holds the first " + std::to_string(lastReport_.framesWritten) +
               " frames";
    else
        text = "Not exported";
    // Each helper returns an empty string when it has nothing to add; the rest are appended in
    // this order, separated by " - ".
    for (const std::string& more :
         {NoFileText(lastReport_), OutputFailureText(lastReport_), KeptFileText(lastReport_, output),
          SkippedText(lastReport_), LeftOutText(lastReport_)})
        if (!more.empty())
            text += " - " + more;
    if (!lastReport_.failureReason.empty())
        text += " (" + lastReport_.failureReason + ")";
    if (!plan->missing.empty())
        text += " - " + MissingFramesText(plan->missing);
    // The text contains the output path as bytes, so it is decoded the same way paths are.
    resultText_ = FromBytes(text);
    status_->setText(resultText_);
    // The bar is filled only on completion; otherwise it stays where LineStarted last left it.
    if (lastReport_.outcome == BuildOutcome::Completed)
        progress_->setValue(progress_->maximum());
}

int CExportRecordingDlg::LineCount() {
    return static_cast<int>(lines_.size());
}

bool CExportRecordingDlg::LineAt(int index, std::string& text) {
    // An index outside the planned lines reports no line.
    if (index < 0 || index >= static_cast<int>(lines_.size()))
        return false;
    text = lines_[static_cast<std::size_t>(index)];
    return true;
}

void CExportRecordingDlg::SetCounterText(const std::string& text) {
    // Progress text goes to the status label, and the result sentence replaces it once Run
    // returns.
    status_->setText(QString::fromStdString(text));
}

BuildAnswer CExportRecordingDlg::Ask(const BuildQuestion& question) {
    return AskInMessageBox(this, question);
}

void CExportRecordingDlg::PumpEvents() {
    // Lets Stop, the close box and repaints be handled while Run keeps control.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CExportRecordingDlg::BuildRunning(bool running) {
    exporting_ = running;
    exportButton_->setEnabled(!running);
    // The relabelled button still calls reject, which turns the click into a stop request during
    // an export.
    closeButton_->setText(running ? "Stop" : "Clos&e");
    for (QWidget* field :
         std::initializer_list<QWidget*>{timingEdit_, formatBox_, qualityBox_, widthBox_, outputEdit_})
        field->setEnabled(!running);
}

void CExportRecordingDlg::LineStarted(int index, int count) {
    // The range is reset from the engine's count on every line, so the bar follows the engine's
    // count, not the planned one.
    progress_->setRange(0, count);
    progress_->setValue(index);
}

void CExportRecordingDlg::reject() {
    // Escape and the Close/Stop button during an export only ask the engine to stop; the dialog
    // stays open.
    if (exporting_) {
        engine_.RequestStop();
        return;
    }
    QDialog::reject();
}

void CExportRecordingDlg::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open until the running export has actually stopped.
    if (exporting_) {
        engine_.RequestStop();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
