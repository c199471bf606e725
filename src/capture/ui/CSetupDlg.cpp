/*
 * Runs the Setup dialog. The constructor builds the controls, lays them out, copies the stored
 * settings into the public value fields and shows those in the controls. On OK, accept reads each
 * field back through ReadControls, which stops at the first refused number; only when all pass are
 * the values written into the settings and the store callback called. The pattern field and the
 * type buttons both call ShowTypeMismatch, which compares the checked type with the extension the
 * pattern yields and offers to replace it. A typed capture area is read and checked only when its
 * text differs from what ShowValues wrote.
 */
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

#include "capture/AreaSelection.h"
#include "capture/DialogNumber.h"
#include "capture/FrameName.h"
#include "capture/FrameWriters.h"

namespace {

// The upper bounds ReadNumber is given for each field. Both ends of every range are inclusive.
constexpr std::uint32_t kMaxCounter = 999999;
constexpr std::uint32_t kMaxQuality = 100;
// The delay is stored as an int: larger numbers would come back negative.
constexpr std::uint32_t kMaxDelay = INT_MAX;
// The largest coordinate of an X server; the limit of a typed area when the screen's size is not
// known.
constexpr std::uint32_t kMaxCoordinate = 32767;

// A check box shows 0 unchecked, 1 checked, 2 undecided; other stored values show unchecked.
void ShowCheck(QCheckBox* box, int& value) {
    // The value is reset in place, so a stored 5 also becomes 0 in the dialog's field and reads
    // back as 0 on OK.
    if (value < 0 || value > 2)
        value = 0;
    // Only a box that starts undecided can be clicked back into the undecided state; any other box
    // cycles only between unchecked and checked.
    box->setTristate(value == 2);
    box->setCheckState(value == 2 ? Qt::PartiallyChecked : value == 1 ? Qt::Checked : Qt::Unchecked);
}

// Gives back the values ShowCheck accepts: 0, 1 or 2.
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

// The extension each file type writes under, and the type's name; indexed by the file type.
struct TypeExtension {
    const char* extension;
    const char* name;
};
// ShowTypeMismatch indexes this with the checked button's id and with what FrameTypeForPath
// returns for a name, so the entries keep the order of the button ids 0 to 2.
constexpr TypeExtension kTypeExtensions[] = {{".bmp", "BMP"}, {".jpg", "JPEG"}, {".png", "PNG"}};

} // namespace

// CopySettings must come before ShowValues, which shows the public fields rather than the
// settings. Both come after the controls exist, since ShowValues fills them.
CSetupDlg::CSetupDlg(CaptureSettings& settings, StoreSettings store, QWidget* parent, const CaptureRect& area,
                     const CaptureRect& screen)
    : QDialog(parent), Area(area), settings_(settings), store_(std::move(store)), screen_(screen) {
    setWindowTitle("Setup");
    CreateControls();
    LayOut();
    CopySettings();
    ShowValues();
}

// Every control is a child of the dialog, so Qt deletes it with the dialog.
void CSetupDlg::CreateControls() {
    outputFolder_ = NamedEdit("outputFolder", this);
    browse_ = new QPushButton("&Browse...", this);
    browse_->setObjectName("browse");
    browse_->setAutoDefault(false);
    connect(browse_, &QPushButton::clicked, this, &CSetupDlg::OnBrowse);
    baseFileName_ = NamedEdit("baseFileName", this);
    quality_ = NamedEdit("quality", this);
    counter_ = NamedEdit("counter", this);
    delay_ = NamedEdit("delay", this);
    areaX_ = NamedEdit("areaX", this);
    areaY_ = NamedEdit("areaY", this);
    areaWidth_ = NamedEdit("areaWidth", this);
    areaHeight_ = NamedEdit("areaHeight", this);
    savePosition_ = new QCheckBox("&Save capture position now", this);
    savePosition_->setObjectName("savePosition");
    saveIfDifferent_ = new QCheckBox("Save frame if different from &previous", this);
    saveIfDifferent_->setObjectName("saveIfDifferent");
    transpose_ = new QCheckBox("T&ranspose image", this);
    transpose_->setObjectName("transpose");
    // The file type does not change the names' extension, and the AVI builder picks its reader by
    // the extension alone: PNG data in ".jpg" files would be refused frame by frame. The
    // disagreement is shown while the user edits, but does not stop OK, as the names may be
    // meant for another program.
    typeMismatch_ = new QLabel(this);
    typeMismatch_->setObjectName("typeMismatch");
    typeMismatch_->setWordWrap(true);
    typeMismatch_->hide();
    useTypeExtension_ = new QPushButton(this);
    useTypeExtension_->setObjectName("useTypeExtension");
    useTypeExtension_->setAutoDefault(false);
    useTypeExtension_->hide();
    connect(useTypeExtension_, &QPushButton::clicked, this, &CSetupDlg::OnUseTypeExtension);
    // textChanged fires on each keystroke and on every setText, including the ones in ShowValues
    // and OnUseTypeExtension, so the warning follows every change of the pattern.
    connect(baseFileName_, &QLineEdit::textChanged, this, &CSetupDlg::ShowTypeMismatch);
}

QWidget* CSetupDlg::CreateTypeButtons(QLayout* row) {
    // The buttons' ids are the values of the file type.
    type_ = new QButtonGroup(this);
    // The AVI button is disabled but still in the group, so a stored type 3 still shows as
    // checked.
    for (auto [index, text, name] : {std::tuple{0, "BMP", "typeBmp"}, std::tuple{1, "JPEG", "typeJpeg"},
                                     std::tuple{2, "PNG", "typePng"}, std::tuple{3, "AVI", "typeAvi"}}) {
        auto* button = new QRadioButton(text, this);
        button->setObjectName(name);
        button->setEnabled(index != 3); // AVI cannot be chosen
        type_->addButton(button, index);
        row->addWidget(button);
    }
    // Each toggle reruns the comparison against whichever type is checked at that moment.
    connect(type_, &QButtonGroup::idToggled, this, &CSetupDlg::ShowTypeMismatch);
    // Used as the buddy of the "&Type:" label, so its shortcut moves the focus to the BMP button.
    return type_->button(0);
}

QLabel* CSetupDlg::Label(const char* text, QWidget* buddy) {
    auto* label = new QLabel(text, this);
    label->setBuddy(buddy);
    return label;
}

QGridLayout* CSetupDlg::FieldGrid() {
    auto* typeRow = new QHBoxLayout;
    QWidget* firstType = CreateTypeButtons(typeRow);
    typeRow->addStretch(1);
    auto* areaRow = new QHBoxLayout;
    for (auto [text, edit] : {std::pair{"&X:", areaX_}, std::pair{"&Y:", areaY_},
                              std::pair{"&W:", areaWidth_}, std::pair{"&H:", areaHeight_}}) {
        areaRow->addWidget(Label(text, edit));
        areaRow->addWidget(edit);
    }
    auto* grid = new QGridLayout;
    grid->addWidget(Label("Output &folder:", outputFolder_), 0, 0);
    grid->addWidget(outputFolder_, 0, 1);
    grid->addWidget(browse_, 0, 2);
    grid->addWidget(Label("Base file &name:", baseFileName_), 1, 0);
    grid->addWidget(baseFileName_, 1, 1, 1, 2);
    grid->addWidget(Label("&Type:", firstType), 2, 0);
    grid->addLayout(typeRow, 2, 1, 1, 2);
    auto* mismatchRow = new QHBoxLayout;
    mismatchRow->addWidget(typeMismatch_, 1);
    mismatchRow->addWidget(useTypeExtension_, 0, Qt::AlignTop);
    // Row 3 holds the mismatch line and its button; both start hidden and take no room until
    // shown.
    grid->addLayout(mismatchRow, 3, 1, 1, 2);
    grid->addWidget(Label("&Quality (0-100):", quality_), 4, 0);
    grid->addWidget(quality_, 4, 1);
    grid->addWidget(Label("&Counter:", counter_), 5, 0);
    grid->addWidget(counter_, 5, 1);
    grid->addWidget(Label("Refresh &delay (ms):", delay_), 6, 0);
    grid->addWidget(delay_, 6, 1);
    grid->addWidget(new QLabel("Capture area (pixels):", this), 7, 0);
    grid->addLayout(areaRow, 7, 1, 1, 2);
    grid->addWidget(savePosition_, 8, 0, 1, 3);
    grid->addWidget(saveIfDifferent_, 9, 0, 1, 3);
    grid->addWidget(transpose_, 10, 0, 1, 3);
    return grid;
}

QDialogButtonBox* CSetupDlg::CreateButtons() {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSetupDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSetupDlg::reject);
    return buttons;
}

void CSetupDlg::LayOut() {
    QDialogButtonBox* buttons = CreateButtons();
    auto* root = new QVBoxLayout(this);
    root->addLayout(FieldGrid());
    root->addWidget(buttons);
    // The dialog keeps the size its layout asks for, so it grows or shrinks when the mismatch row
    // is shown or hidden, and the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The transpose box comes after the buttons.
    QWidget* order[] = {outputFolder_,
                        browse_,
                        baseFileName_,
                        type_->button(0),
                        type_->button(1),
                        type_->button(2),
                        type_->button(3),
                        useTypeExtension_,
                        quality_,
                        counter_,
                        delay_,
                        areaX_,
                        areaY_,
                        areaWidth_,
                        areaHeight_,
                        savePosition_,
                        saveIfDifferent_,
                        buttons->button(QDialogButtonBox::Ok),
                        buttons->button(QDialogButtonBox::Cancel),
                        transpose_};
    // Chains each control to the next in the array, so Tab follows the array from first to last.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void CSetupDlg::CopySettings() {
    // The settings as they are now; the save-position box always starts unchecked.
    OutputFolder = QString::fromStdString(settings_.OutputFolder);
    BaseFileName = QString::fromStdString(settings_.BaseFileName);
    Delay = static_cast<std::uint32_t>(settings_.Delay);
    Counter = static_cast<std::uint32_t>(settings_.FrameCounter);
    Quality = static_cast<std::uint32_t>(settings_.JpegQuality);
    FileType = settings_.SaveFileType;
    SaveIfDifferent = settings_.CaptureIfDifferent;
    Transpose = settings_.Transpose;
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
    areaX_->setText(QString::number(Area.left));
    areaY_->setText(QString::number(Area.top));
    areaWidth_->setText(QString::number(Area.Width()));
    areaHeight_->setText(QString::number(Area.Height()));
    // The setText on the pattern above has already run this check before the buttons were set;
    // this call repeats it against the settled type.
    ShowTypeMismatch();
}

void CSetupDlg::ShowTypeMismatch() {
    const int type = type_->checkedId();
    // Only the picture types have an extension; AVI and no type at all have nothing to compare.
    const bool picture = type >= 0 && type < static_cast<int>(std::size(kTypeExtensions));
    // The extension of the names as the recorder will make them.
    const std::string name = FormatFrameNumber(baseFileName_->text().toStdString(), 0);
    const int named = FrameTypeForPath(name);
    // Example: PNG is checked (2) and the pattern yields "shot0000.jpg". FrameTypeForPath gives 1,
    // so the text reads "PNG data in ".jpg" files: the AVI builder reads these as JPEG".
    if (!picture || named == type) {
        typeMismatch_->hide();
        useTypeExtension_->hide();
        return;
    }
    const TypeExtension& wanted = kTypeExtensions[type];
    QString text;
    if (named >= 0) {
        // substr(dot) takes the name from its last dot on, which is the extension shown in the
        // message.
        const std::size_t dot = name.rfind('.');
        text = QString("%1 data in \"%2\" files: the AVI builder reads these as %3 and will refuse them.")
                   .arg(wanted.name, QString::fromStdString(name.substr(dot)), kTypeExtensions[named].name);
    } else {
        text = QString("The frames' names do not end in a picture extension; the AVI builder will not read "
                       "them.");
    }
    typeMismatch_->setText(text);
    useTypeExtension_->setText(QString("Use \"%1\"").arg(wanted.extension));
    typeMismatch_->show();
    useTypeExtension_->show();
}

void CSetupDlg::OnUseTypeExtension() {
    const int type = type_->checkedId();
    // The button only shows for a picture type, but this slot is public; AVI or no checked type
    // leaves the pattern as it is.
    if (type < 0 || type >= static_cast<int>(std::size(kTypeExtensions)))
        return;
    baseFileName_->setText(QString::fromStdString(
        PatternWithExtension(baseFileName_->text().toStdString(), kTypeExtensions[type].extension)));
}

// The box is modal. Only after it closes does the field get the focus with its text selected, so
// the next keystrokes replace the refused text.
void CSetupDlg::Refuse(QLineEdit* field, const QString& message) {
    QMessageBox box(QMessageBox::Warning, "Tessaplume", message, QMessageBox::Ok, this);
    box.exec();
    field->setFocus();
    field->selectAll();
}

// On refusal `value` is left untouched. Example: quality "150" parses, but 150 > 100, so the
// message asks for an integer between 0 and 100.
bool CSetupDlg::ReadNumber(QLineEdit* field, std::uint32_t low, std::uint32_t high, std::uint32_t& value) {
    std::uint32_t number = 0;
    const DialogNumberResult read = ParseDialogNumber(field->text().toStdString(), number);
    if (read == DialogNumberResult::NotPositiveInteger) {
        Refuse(field, "Please enter a positive integer.");
        return false;
    }
    // A number too large to parse gets the same range message as one outside the bounds.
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
    // The first refused field stops the reading. Fields read before it already hold their new
    // values, while the fields after it keep their old ones.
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
    return ReadArea();
}

bool CSetupDlg::ReadArea() {
    // The comparison is on the text ShowValues wrote, so retyping the same number counts as
    // untouched, while "007" for 7 counts as typed.
    AreaTyped = areaX_->text() != QString::number(Area.left) || areaY_->text() != QString::number(Area.top) ||
                areaWidth_->text() != QString::number(Area.Width()) ||
                areaHeight_->text() != QString::number(Area.Height());
    if (!AreaTyped)
        return true;
    // The area lies on the screen and has at least the smallest size a drawn one may have;
    // where the screen's size is not known, within the coordinates an X server can address.
    const std::uint32_t side = kMinimumAreaSide;
    // An empty screen rectangle means its size is not known.
    const bool known = screen_.Width() > 0 && screen_.Height() > 0;
    // Raising the screen size to at least `side` keeps width - side from wrapping below zero on a
    // tiny screen.
    const std::uint32_t width = known ? std::max<std::uint32_t>(screen_.Width(), side) : kMaxCoordinate;
    const std::uint32_t height = known ? std::max<std::uint32_t>(screen_.Height(), side) : kMaxCoordinate;
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    // Each bound depends on the one read before it. For a screen 1920 wide, X may go up to 1920 -
    // side, and for X = 1000 the width may be from side to 920, which keeps the right edge on the
    // screen.
    if (!ReadNumber(areaX_, 0, width - side, x) || !ReadNumber(areaY_, 0, height - side, y) ||
        !ReadNumber(areaWidth_, side, width - x, w) || !ReadNumber(areaHeight_, side, height - y, h))
        return false;
    // The checks above keep x + w and y + h at or below the screen size, or 32767 when that is
    // unknown, so the casts to int stay in range.
    Area = CaptureRect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w),
                       static_cast<int>(y + h)};
    return true;
}

void CSetupDlg::accept() {
    // A refusal keeps the dialog open, and the settings are untouched until every field passes.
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
    // An empty store function skips storing. A failed store only warns; the dialog still closes as
    // accepted, with the settings already changed.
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
    // QFileDialog returns an empty string when the user cancels.
    if (folder.isEmpty())
        return;
    // OutputFolder is updated too, so a second Browse starts from the folder just chosen, even
    // before OK.
    OutputFolder = folder;
    outputFolder_->setText(folder);
}
