#include "avibuild/ui/CBuildAviDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "avibuild/ListFileLines.h"
#include "avibuild/ui/BuildQuestionBox.h"
#include "avibuild/ui/CBuildAviPreview.h"
#include "avibuild/ui/CCompressionDlg.h"
#include "avibuild/ui/FolderPictures.h"
#include "avibuild/ui/FrameRateField.h"
#include "image/ColorMatrix.h"

namespace {

// Developer diagnostics of a build ("Wrong size"), off unless the category is switched on.
Q_LOGGING_CATEGORY(buildLog, "tessaplume.build", QtWarningMsg)

// The list keeps every line's exact bytes in this role; the text shown is decoded from them.
constexpr int kLineBytesRole = Qt::UserRole;

// Sizes are given in dialog units: a quarter of the average character width across and an
// eighth of the character height down, so the dialog keeps its proportions with any font.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font) {
        QFontMetrics metrics(font);
        const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        baseX_ = (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2;
        baseY_ = metrics.height();
    }
    QSize Size(int w, int h) const { return QSize(w * baseX_ / 4, h * baseY_ / 8); }

  private:
    int baseX_ = 6;
    int baseY_ = 13;
};

std::string ToBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString FromBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QSize size) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setFixedSize(size);
    return button;
}

} // namespace

CBuildAviDlg::CBuildAviDlg(const BuildAviSettings& settings, QWidget* parent)
    : QDialog(parent), frameRate_(settings.frameRate), outputFile_(settings.outputFile),
      captureOutputFolder_(settings.captureOutputFolder) {
    setWindowTitle("Build AVI file");
    setSizeGripEnabled(true);
    setAcceptDrops(true);
    CreateControls();
    LayOutControls();

    frameRateEdit_->setText(QString::number(frameRate_));
    outputFileEdit_->setText(outputFile_);

    // The stereo conversions read the shared colour matrix; it is ready before any build starts.
    (void)AnaglyphColorMatrix();
    chooser_ = std::make_unique<CDialogCompressionChooser>(
        this, settings.compression,
        [this](const CompressionOptions& options) { emit CompressionChosen(options); });
}

CBuildAviDlg::~CBuildAviDlg() = default;

void CBuildAviDlg::CreateControls() {
    DialogUnits units(font());
    frameList_ = new QListWidget(this);
    frameList_->setObjectName("frameList");
    frameList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    frameList_->setMinimumSize(units.Size(60, 40));

    auto* addPictures = MakeButton(this, "addPictures", "Add &pictures...", units.Size(57, 14));
    auto* addFolder = MakeButton(this, "addFolder", "Add &folder...", units.Size(57, 14));
    auto* addList = MakeButton(this, "addList", "Add &list...", units.Size(57, 14));
    auto* clear = MakeButton(this, "clear", "&Clear", units.Size(26, 14));
    auto* sort = MakeButton(this, "sort", "Sor&t", units.Size(26, 14));
    startButton_ = MakeButton(this, "start", "&Start", units.Size(57, 14));
    startButton_->setDefault(true); // Enter presses Start
    closeButton_ = MakeButton(this, "close", "Clos&e", units.Size(57, 14));

    preview_ = new CBuildAviPreview(this);
    preview_->setObjectName("preview");
    preview_->setFixedSize(units.Size(118, 72));

    counter_ = new QLabel("Frame: 0", this);
    counter_->setObjectName("counter");
    counter_->setFixedWidth(units.Size(117, 8).width());

    frameRateEdit_ = new QLineEdit(this);
    frameRateEdit_->setObjectName("frameRate");
    frameRateEdit_->setFixedWidth(units.Size(21, 14).width());
    outputFileEdit_ = new QLineEdit(this);
    outputFileEdit_->setObjectName("outputFile");

    connect(addPictures, &QPushButton::clicked, this, &CBuildAviDlg::OnAddPictures);
    connect(addFolder, &QPushButton::clicked, this, &CBuildAviDlg::OnAddFolder);
    connect(addList, &QPushButton::clicked, this, &CBuildAviDlg::OnAddList);
    connect(clear, &QPushButton::clicked, this, &CBuildAviDlg::OnClear);
    connect(sort, &QPushButton::clicked, this, &CBuildAviDlg::OnSort);
    connect(startButton_, &QPushButton::clicked, this, &CBuildAviDlg::OnStart);
    connect(closeButton_, &QPushButton::clicked, this, &CBuildAviDlg::reject);

    // The order Tab walks through the controls.
    QWidget* tabOrder[] = {frameList_,     addPictures,     addFolder,    addList,      clear,
                           frameRateEdit_, outputFileEdit_, startButton_, closeButton_, sort};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

// The list takes all the room the dialog gains; the column of buttons keeps its width, and its
// two stretches share the spare height so the preview stays centred between the buttons above
// it and the counter and buttons below it:
//
//   +------------------------------+ [Add pictures][Add folder]
//   |                              | [Add list][Sort][Clear]
//   |  frame list                  |        (stretch)
//   |                              |      [ preview ]
//   |                              |        (stretch)
//   |                              | Frame: 0
//   |                              | [Start]   [Close]
//   +------------------------------+
//   Frame rate: [3 ]  Output file: [......................................]
void CBuildAviDlg::LayOutControls() {
    auto findChildButton = [this](const char* name) { return findChild<QPushButton*>(name); };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(5, 5, 5, 5);
    root->setSpacing(5);

    auto* top = new QHBoxLayout;
    top->setSpacing(5);
    top->addWidget(frameList_, 1);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    auto* row1 = new QHBoxLayout;
    row1->addWidget(findChildButton("addPictures"));
    row1->addWidget(findChildButton("addFolder"));
    auto* row2 = new QHBoxLayout;
    row2->addWidget(findChildButton("addList"));
    row2->addWidget(findChildButton("sort"));
    row2->addWidget(findChildButton("clear"));
    column->addLayout(row1);
    column->addLayout(row2);
    column->addStretch(1);
    column->addWidget(preview_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    auto* bottomOfColumn = new QVBoxLayout;
    bottomOfColumn->addWidget(counter_);
    auto* row3 = new QHBoxLayout;
    row3->addWidget(startButton_);
    row3->addWidget(closeButton_);
    bottomOfColumn->addLayout(row3);
    column->addLayout(bottomOfColumn);
    top->addLayout(column, 0);
    root->addLayout(top, 1);

    auto* fields = new QHBoxLayout;
    auto* rateLabel = new QLabel("Frame &rate:", this);
    rateLabel->setBuddy(frameRateEdit_);
    auto* fileLabel = new QLabel("&Output file:", this);
    fileLabel->setBuddy(outputFileEdit_);
    fields->addWidget(rateLabel, 0, Qt::AlignVCenter);
    fields->addWidget(frameRateEdit_);
    fields->addWidget(fileLabel, 0, Qt::AlignVCenter);
    fields->addWidget(outputFileEdit_, 1);
    root->addLayout(fields);

    resize(DialogUnits(font()).Size(384, 180));
}

int CBuildAviDlg::LineCountForTest() const {
    return frameList_->count();
}

std::vector<std::string> CBuildAviDlg::Lines() const {
    std::vector<std::string> lines;
    for (int i = 0; i < frameList_->count(); ++i)
        lines.push_back(frameList_->item(i)->data(kLineBytesRole).toByteArray().toStdString());
    return lines;
}

void CBuildAviDlg::AppendLine(const std::string& line) {
    auto* item = new QListWidgetItem(FromBytes(line));
    item->setData(kLineBytesRole, QByteArray(line.data(), static_cast<qsizetype>(line.size())));
    frameList_->addItem(item);
}

void CBuildAviDlg::AppendLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        AppendLine(line);
}

void CBuildAviDlg::AddPictureFiles(const QStringList& paths) {
    for (const QString& path : paths)
        AppendLine(ToBytes(path));
}

void CBuildAviDlg::AddFolderPictures(const QString& folder) {
    if (folder.isEmpty())
        return;
    AppendLines(ListFolderPictures(ToBytes(folder)));
}

void CBuildAviDlg::AddListFile(const QString& path) {
    const Result<std::vector<std::string>> lines = ReadListFileLines(ToBytes(path));
    if (!lines) {
        QMessageBox::warning(this, "Tessaplume",
                             QString("Cannot read the list file \"%1\":\n%2")
                                 .arg(path, QString::fromLocal8Bit(lines.error().message)));
        return;
    }
    AppendLines(*lines);
}

void CBuildAviDlg::AddDroppedPaths(const QStringList& paths) {
    ReadFields();
    for (const QString& path : paths)
        AppendLine(ToBytes(path));
}

bool CBuildAviDlg::ReadFields() {
    FrameRateResult rate = ParseFrameRate(frameRateEdit_->text().toStdString());
    if (!rate.accepted) {
        QMessageBox::warning(this, "Tessaplume", QString::fromStdString(rate.message));
        frameRateEdit_->setFocus();
        frameRateEdit_->selectAll();
        return false;
    }
    frameRate_ = rate.value;
    outputFile_ = outputFileEdit_->text();
    return true;
}

const DibHandle* CBuildAviDlg::PreviewPicture() const {
    return preview_->Picture();
}

void CBuildAviDlg::OnAddPictures() {
    QStringList paths = QFileDialog::getOpenFileNames(
        this, "Select the pictures to add", QString(),
        // Stereo cameras name their files in capitals ("DSCF0001.MPO"), and whether a pattern
        // matches regardless of case depends on the desktop's file dialog: both spellings are listed.
        "All supported files (*.bmp *.jpg *.png *.mpo *.MPO);;Windows BMP files (*.bmp);;JPEG files (*.jpg);;"
        "PNG files (*.png);;Stereo MPO files (*.mpo *.MPO);;All files (*)");
    AddPictureFiles(paths);
}

void CBuildAviDlg::OnAddFolder() {
    QString folder = QFileDialog::getExistingDirectory(this, "Select the folder containing the frames",
                                                       captureOutputFolder_);
    AddFolderPictures(folder);
}

void CBuildAviDlg::OnAddList() {
    QString path = QFileDialog::getOpenFileName(this, "Select the list file", QString(),
                                                "List file (*.txt *.lst);;All files (*)");
    if (!path.isEmpty())
        AddListFile(path);
}

void CBuildAviDlg::OnClear() {
    QList<int> rows;
    for (QListWidgetItem* item : frameList_->selectedItems())
        rows.append(frameList_->row(item));
    if (rows.isEmpty()) {
        frameList_->clear();
        return;
    }
    // Highest first, so the rows still to delete keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows)
        delete frameList_->takeItem(row);
}

void CBuildAviDlg::OnSort() {
    // The list keeps the order the user gave it: frames are written in exactly that order.
}

void CBuildAviDlg::OnStart() {
    if (building_)
        return;
    if (!ReadFields())
        return;
    emit FieldsConfirmed(outputFile_, frameRate_);
    BuildSettings settings;
    settings.frameRate = frameRate_;
    settings.outputFile = ToBytes(outputFile_);
    lastReport_ = engine_.Run(*this, settings);
    // A file that failed or was never made, and the frames skipped or left out, stay beside the
    // counter until the next build: a build that ends early on a full disk must not look like
    // one that reached the list's end, nor a stopped one without frames like one with a file.
    std::string after;
    if (const std::string noFile = NoFileText(lastReport_); !noFile.empty())
        after += " - " + noFile;
    if (const std::string failure = OutputFailureText(lastReport_); !failure.empty()) {
        after += " - " + failure;
        if (!lastReport_.failureReason.empty())
            after += " (" + lastReport_.failureReason + ")";
    }
    if (const std::string kept = KeptFileText(lastReport_, settings.outputFile); !kept.empty())
        after += " - " + kept;
    if (const std::string skipped = SkippedText(lastReport_); !skipped.empty())
        after += " - " + skipped;
    if (const std::string leftOut = LeftOutText(lastReport_); !leftOut.empty())
        after += " - " + leftOut;
    if (!after.empty())
        SetCounterText(FrameCounterText(lastReport_.framesWritten) + after);
}

void CBuildAviDlg::reject() {
    if (building_) {
        engine_.RequestStop();
        return;
    }
    QDialog::reject();
}

void CBuildAviDlg::closeEvent(QCloseEvent* event) {
    if (building_) {
        engine_.RequestStop();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CBuildAviDlg::keyPressEvent(QKeyEvent* event) {
    // While a build runs the dialog's own keys do nothing: Escape does not stop it and Enter
    // does not start another one.
    if (building_) {
        switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

void CBuildAviDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CBuildAviDlg::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    event->acceptProposedAction();
    AddDroppedPaths(paths);
}

// --- BuildHost ------------------------------------------------------------------------------

int CBuildAviDlg::LineCount() {
    return frameList_->count();
}

bool CBuildAviDlg::LineAt(int index, std::string& text) {
    if (index < 0 || index >= frameList_->count())
        return false;
    text = frameList_->item(index)->data(kLineBytesRole).toByteArray().toStdString();
    return true;
}

void CBuildAviDlg::SelectLine(int index) {
    if (index == 0) {
        frameList_->clearSelection();
    } else if (QListWidgetItem* previous = frameList_->item(index - 1)) {
        previous->setSelected(false);
    }
    if (QListWidgetItem* item = frameList_->item(index)) {
        item->setSelected(true);
        frameList_->scrollToItem(item);
    }
}

void CBuildAviDlg::ShowPreview(const DibHandle* picture) {
    // A new picture is drawn at the next pump. Clearing the picture only forgets it: what is on
    // the screen stays until the area is next painted, so the last frame of a build remains in
    // view after it, and a later repaint draws nothing rather than a freed picture.
    preview_->SetPicture(picture);
    if (picture != nullptr)
        preview_->update();
}

void CBuildAviDlg::SetCounterText(const std::string& text) {
    counter_->setText(QString::fromStdString(text));
}

BuildAnswer CBuildAviDlg::Ask(const BuildQuestion& question) {
    return AskInMessageBox(this, question);
}

void CBuildAviDlg::PumpEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void CBuildAviDlg::DebugOutput(const std::string& text) {
    std::string line = text;
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    qCDebug(buildLog, "%s", line.c_str());
}

void CBuildAviDlg::PictureWarning(const std::string&, const std::string& text) {
    QString line = QString::fromStdString(text);
    while (line.endsWith('\n'))
        line.chop(1);
    emit StatusMessage(line);
}

CompressionChooser* CBuildAviDlg::Compression() {
    return chooser_.get();
}

void CBuildAviDlg::BuildRunning(bool running) {
    building_ = running;
    closeButton_->setText(running ? "Stop" : "Clos&e");
    startButton_->setEnabled(!running);
}
