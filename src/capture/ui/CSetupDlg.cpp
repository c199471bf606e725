#include "capture/ui/CSetupDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <climits>

#include "capture/DialogNumber.h"

namespace {

constexpr std::uint32_t kMaxCounter = 999999;
constexpr std::uint32_t kMaxQuality = 100;
// The delay is stored as an int: larger numbers would come back negative.
constexpr std::uint32_t kMaxDelay = INT_MAX;

// A check box shows 0 unchecked, 1 checked, 2 undecided; other stored values show unchecked.
void ShowCheck(QCheckBox* box, int& value) {
    if (value < 0 || value > 2)
        value = 0;
    box->setTristate(value == 2);
    box->setCheckState(value == 2 ? Qt::PartiallyChecked : value == 1 ? Qt::Checked : Qt::Unchecked);
}

int ReadCheck(const QCheckBox* box) {
    switch (box->checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    default:
        return 0;
    }
}

QLineEdit* NamedEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

} // namespace

CSetupDlg::CSetupDlg(CaptureSettings& settings, StoreSettings store, QWidget* parent)
    : QDialog(parent), settings_(settings), store_(std::move(store)) {
    setWindowTitle("Setup");

    outputFolder_ = NamedEdit("outputFolder", this);
    browse_ = new QPushButton("&Browse...", this);
    browse_->setObjectName("browse");
    browse_->setAutoDefault(false);
    baseFileName_ = NamedEdit("baseFileName", this);
    quality_ = NamedEdit("quality", this);
    counter_ = NamedEdit("counter", this);
    delay_ = NamedEdit("delay", this);
    savePosition_ = new QCheckBox("&Save capture position now", this);
    savePosition_->setObjectName("savePosition");
    saveIfDifferent_ = new QCheckBox("Save frame if different from &previous", this);
    saveIfDifferent_->setObjectName("saveIfDifferent");
    transpose_ = new QCheckBox("T&ranspose image", this);
    transpose_->setObjectName("transpose");

    // The buttons' ids are the values of the file type.
    type_ = new QButtonGroup(this);
    auto* typeRow = new QHBoxLayout;
    QRadioButton* firstType = nullptr;
    for (auto [index, text, name] : {std::tuple{0, "BMP", "typeBmp"}, std::tuple{1, "JPEG", "typeJpeg"},
                                     std::tuple{2, "PNG", "typePng"}, std::tuple{3, "AVI", "typeAvi"}}) {
        auto* button = new QRadioButton(text, this);
        button->setObjectName(name);
        button->setEnabled(index != 3); // AVI cannot be chosen
        type_->addButton(button, index);
        typeRow->addWidget(button);
        if (firstType == nullptr)
            firstType = button;
    }
    typeRow->addStretch(1);

    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    auto* grid = new QGridLayout;
    grid->addWidget(label("Output &folder:", outputFolder_), 0, 0);
    grid->addWidget(outputFolder_, 0, 1);
    grid->addWidget(browse_, 0, 2);
    grid->addWidget(label("Base file &name:", baseFileName_), 1, 0);
    grid->addWidget(baseFileName_, 1, 1, 1, 2);
    grid->addWidget(label("&Type:", firstType), 2, 0);
    grid->addLayout(typeRow, 2, 1, 1, 2);
    grid->addWidget(label("&Quality (0-100):", quality_), 3, 0);
    grid->addWidget(quality_, 3, 1);
    grid->addWidget(label("&Counter:", counter_), 4, 0);
    grid->addWidget(counter_, 4, 1);
    grid->addWidget(label("Refresh &delay (ms):", delay_), 5, 0);
    grid->addWidget(delay_, 5, 1);
    grid->addWidget(savePosition_, 6, 0, 1, 3);
    grid->addWidget(saveIfDifferent_, 7, 0, 1, 3);
    grid->addWidget(transpose_, 8, 0, 1, 3);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSetupDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSetupDlg::reject);
    connect(browse_, &QPushButton::clicked, this, &CSetupDlg::OnBrowse);

    auto* root = new QVBoxLayout(this);
    root->addLayout(grid);
    root->addWidget(buttons);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    QWidget* order[] = {outputFolder_,
                        browse_,
                        baseFileName_,
                        type_->button(0),
                        type_->button(1),
                        type_->button(2),
                        type_->button(3),
                        quality_,
                        counter_,
                        delay_,
                        savePosition_,
                        saveIfDifferent_,
                        ok,
                        cancel,
                        transpose_};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // The settings as they are now; the save-position box always starts unchecked.
    OutputFolder = QString::fromStdString(settings_.OutputFolder);
    BaseFileName = QString::fromStdString(settings_.BaseFileName);
    Delay = static_cast<std::uint32_t>(settings_.Delay);
    Counter = static_cast<std::uint32_t>(settings_.FrameCounter);
    Quality = static_cast<std::uint32_t>(settings_.JpegQuality);
    FileType = settings_.SaveFileType;
    SaveIfDifferent = settings_.CaptureIfDifferent;
    Transpose = settings_.Transpose;
    ShowValues();
}

void CSetupDlg::ShowValues() {
    baseFileName_->setText(BaseFileName);
    outputFolder_->setText(OutputFolder);
    counter_->setText(QString::number(Counter));
    delay_->setText(QString::number(Delay));
    ShowCheck(savePosition_, SavePosition);
    quality_->setText(QString::number(Quality));
    // No button is checked for a value that names none.
    type_->setExclusive(false);
    for (QAbstractButton* b : type_->buttons())
        b->setChecked(type_->id(b) == FileType);
    type_->setExclusive(true);
    ShowCheck(saveIfDifferent_, SaveIfDifferent);
    ShowCheck(transpose_, Transpose);
}

void CSetupDlg::Refuse(QLineEdit* field, const QString& message) {
    QMessageBox box(QMessageBox::Warning, "Tessaplume", message, QMessageBox::Ok, this);
    box.exec();
    field->setFocus();
    field->selectAll();
}

bool CSetupDlg::ReadNumber(QLineEdit* field, std::uint32_t low, std::uint32_t high, std::uint32_t& value) {
    std::uint32_t number = 0;
    const DialogNumberResult read = ParseDialogNumber(field->text().toStdString(), number);
    if (read == DialogNumberResult::NotPositiveInteger) {
        Refuse(field, "Please enter a positive integer.");
        return false;
    }
    if (read == DialogNumberResult::TooLarge || number < low || number > high) {
        Refuse(field, QString("Please enter an integer between %1 and %2.").arg(low).arg(high));
        return false;
    }
    value = number;
    return true;
}

bool CSetupDlg::ReadControls() {
    BaseFileName = baseFileName_->text();
    OutputFolder = outputFolder_->text();
    if (!ReadNumber(counter_, 0, kMaxCounter, Counter))
        return false;
    if (!ReadNumber(delay_, 0, kMaxDelay, Delay))
        return false;
    SavePosition = ReadCheck(savePosition_);
    if (!ReadNumber(quality_, 0, kMaxQuality, Quality))
        return false;
    FileType = type_->checkedId(); // -1 when none is checked
    SaveIfDifferent = ReadCheck(saveIfDifferent_);
    Transpose = ReadCheck(transpose_);
    return true;
}

void CSetupDlg::accept() {
    if (!ReadControls())
        return;
    settings_.OutputFolder = OutputFolder.toStdString();
    settings_.BaseFileName = BaseFileName.toStdString();
    settings_.Delay = static_cast<int>(Delay);
    settings_.FrameCounter = static_cast<int>(Counter);
    settings_.JpegQuality = static_cast<int>(Quality);
    settings_.SaveFileType = FileType;
    settings_.CaptureIfDifferent = SaveIfDifferent;
    settings_.Transpose = Transpose;
    if (store_ && !store_()) {
        // The values stay in force for this session; the user learns that they will not last.
        QMessageBox box(QMessageBox::Warning, "Warning!",
                        "The settings could not be saved. They stay in force until the program ends.",
                        QMessageBox::Ok, this);
        box.exec();
    }
    QDialog::accept();
}

void CSetupDlg::OnBrowse() {
    // Starts from the folder the dialog holds; a cancelled browse changes nothing, and edits in
    // the other fields are kept.
    const QString folder = QFileDialog::getExistingDirectory(this, "Select the output folder", OutputFolder);
    if (folder.isEmpty())
        return;
    OutputFolder = folder;
    outputFolder_->setText(folder);
}
