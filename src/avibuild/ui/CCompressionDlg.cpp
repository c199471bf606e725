/*
 * Builds the compression dialog and the chooser that shows it. The constructor puts one combo
 * entry per offered compressor, with its short name as item data, above the quality, key-frame and
 * data-rate fields, and fills them from the initial options. CompressorChanged then enables only
 * what the selected compressor takes. ShowFrameFits adds each offered row's pixel-format text and
 * appends the refused compressors as disabled entries without data. Options reads the fields back.
 * CDialogCompressionChooser::Choose runs this sequence whenever a build asks and remembers the
 * confirmed result.
 */
#include "avibuild/ui/CCompressionDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// Upper bounds of the key-interval and data-rate spin boxes. Both start at 1, because Options uses
// 0 to mean the value is switched off.
constexpr int kMaxKeyInterval = 100000;
constexpr int kMaxDataRateKbps = 10'000'000;

} // namespace

CCompressionDlg::CCompressionDlg(QWidget* parent, std::vector<CompressorInfo> offered,
                                 const CompressionOptions& initial)
    : QDialog(parent), offered_(std::move(offered)), formats_(offered_.size()) {
    setWindowTitle("Video Compression");

    compressor_ = new QComboBox(this);
    compressor_->setObjectName("compressor");
    // The short name stored as item data is what SelectCompressor searches with findData and what
    // Options reads back. Only offered rows carry it.
    for (const CompressorInfo& info : offered_)
        compressor_->addItem(QString::fromStdString(info.displayName), QString::fromStdString(info.name));

    qualitySlider_ = new QSlider(Qt::Horizontal, this);
    qualitySlider_->setRange(0, 100);
    quality_ = new QSpinBox(this);
    quality_->setObjectName("quality");
    quality_->setRange(0, 100);
    // The slider and spin box drive each other. This does not loop, because setValue emits
    // valueChanged only when the value actually changes.
    connect(qualitySlider_, &QSlider::valueChanged, quality_, &QSpinBox::setValue);
    connect(quality_, &QSpinBox::valueChanged, qualitySlider_, &QSlider::setValue);

    keyEnabled_ = new QCheckBox("&Key frame every", this);
    keyEnabled_->setObjectName("keyEnabled");
    keyInterval_ = new QSpinBox(this);
    keyInterval_->setObjectName("keyInterval");
    keyInterval_->setRange(1, kMaxKeyInterval);
    keyInterval_->setSuffix(" frames");
    rateEnabled_ = new QCheckBox("&Data rate", this);
    rateEnabled_->setObjectName("rateEnabled");
    dataRate_ = new QSpinBox(this);
    dataRate_->setObjectName("dataRate");
    dataRate_->setRange(1, kMaxDataRateKbps);
    dataRate_->setSuffix(" kbit/s");

    auto* qualityRow = new QHBoxLayout;
    qualityRow->addWidget(qualitySlider_, 1);
    qualityRow->addWidget(quality_);
    auto* keyRow = new QHBoxLayout;
    keyRow->addWidget(keyEnabled_);
    keyRow->addWidget(keyInterval_, 1);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(rateEnabled_);
    rateRow->addWidget(dataRate_, 1);

    frameSize_ = new QLabel(this);
    frameSize_->setObjectName("frameSize");
    frameSize_->hide();
    pixelFormat_ = new QLabel(this);
    pixelFormat_->setObjectName("pixelFormat");
    pixelFormat_->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(frameSize_);
    auto* compressorLabel = new QLabel("&Compressor:", this);
    compressorLabel->setBuddy(compressor_);
    form->addRow(compressorLabel, compressor_);
    form->addRow("Pixel format:", pixelFormat_);
    auto* qualityLabel = new QLabel("Compression &quality:", this);
    qualityLabel->setBuddy(quality_);
    form->addRow(qualityLabel, qualityRow);
    form->addRow(keyRow);
    form->addRow(rateRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* root = new QVBoxLayout(this);
    root->addLayout(form);
    root->addWidget(buttons);

    // Toggling a check box re-runs CompressorChanged so that its spin box is enabled or disabled
    // along with it.
    connect(keyEnabled_, &QCheckBox::toggled, this,
            [this] { CompressorChanged(compressor_->currentIndex()); });
    connect(rateEnabled_, &QCheckBox::toggled, this,
            [this] { CompressorChanged(compressor_->currentIndex()); });
    connect(compressor_, &QComboBox::currentIndexChanged, this, &CCompressionDlg::CompressorChanged);

    // The fields are filled after the connections are made, so selecting a compressor below may
    // already call CompressorChanged.
    quality_->setValue(initial.quality);
    keyEnabled_->setChecked(initial.keyInterval > 0);
    // A key interval of 0 or less means off. The box is then unchecked and the spin box shows 1,
    // its lowest value. For example, keyInterval 0 gives an unchecked box showing 1. The data rate
    // works the same way, with 1000 as its fallback.
    keyInterval_->setValue(initial.keyInterval > 0 ? initial.keyInterval : 1);
    rateEnabled_->setChecked(initial.dataRateKbps > 0);
    dataRate_->setValue(initial.dataRateKbps > 0 ? initial.dataRateKbps : 1000);
    // If the codec is not offered, the first entry is selected. With no offered compressors at
    // all, the combo stays at index -1.
    if (!SelectCompressor(initial.codec))
        compressor_->setCurrentIndex(0);
    // An explicit call is needed because the combo was already at the chosen index (for example 0)
    // before the connection existed, so no change signal fired.
    CompressorChanged(compressor_->currentIndex());
}

void CCompressionDlg::CompressorChanged(int row) {
    // Only the fields the chosen compressor takes can be edited.
    const CompressorInfo* info =
        row >= 0 && row < static_cast<int>(offered_.size()) ? &offered_[row] : nullptr;
    bool quality = info != nullptr && info->takesQuality;
    bool key = info != nullptr && info->takesKeyInterval;
    bool rate = info != nullptr && info->takesDataRate;
    qualitySlider_->setEnabled(quality);
    quality_->setEnabled(quality);
    keyEnabled_->setEnabled(key);
    // A spin box can be edited only when the compressor takes that value and its check box is
    // ticked.
    keyInterval_->setEnabled(key && keyEnabled_->isChecked());
    rateEnabled_->setEnabled(rate);
    dataRate_->setEnabled(rate && rateEnabled_->isChecked());
    pixelFormat_->setText(info != nullptr && !formats_[std::size_t(row)].empty()
                              ? QString::fromStdString(formats_[std::size_t(row)])
                              : QString());
}

void CCompressionDlg::ShowFrameFits(const std::vector<CompressorFit>& fits, const BitmapInfoHeader& format) {
    // The frame-size label stays hidden until this call gives it text.
    frameSize_->setText(QString("Frames of %1 x %2").arg(format.width).arg(format.height));
    frameSize_->show();
    // The cast allows individual items to be disabled. If the model is of another type, refused
    // entries are still added but stay enabled.
    auto* model = qobject_cast<QStandardItemModel*>(compressor_->model());
    for (const CompressorFit& fit : fits) {
        if (fit.works) {
            // A working fit is matched to its offered row by short name; every row with that name
            // gets the fit's text.
            for (std::size_t row = 0; row < offered_.size(); ++row)
                if (offered_[row].name == fit.info.name)
                    formats_[row] = FitText(fit, format);
            continue;
        }
        // Without data, so that SelectCompressor never picks it; disabled, so that the user
        // cannot either.
        compressor_->addItem(
            QString::fromStdString(fit.info.displayName + " (" + FitText(fit, format) + ")"));
        if (model != nullptr)
            model->item(compressor_->count() - 1)->setEnabled(false);
    }
    // Refreshes the pixel-format text of the row now selected, since its formats_ entry may have
    // just been filled.
    CompressorChanged(compressor_->currentIndex());
}

bool CCompressionDlg::SelectCompressor(const std::string& name) {
    int row = compressor_->findData(QString::fromStdString(name));
    if (row < 0)
        return false;
    compressor_->setCurrentIndex(row);
    return true;
}

CompressionOptions CCompressionDlg::Options() const {
    CompressionOptions options;
    options.codec = compressor_->currentData().toString().toStdString();
    options.quality = quality_->value();
    // The check boxes decide, not whether the field is enabled: a ticked box still passes its
    // number even when the selected compressor does not take that value.
    options.keyInterval = keyEnabled_->isChecked() ? keyInterval_->value() : 0;
    options.dataRateKbps = rateEnabled_->isChecked() ? dataRate_->value() : 0;
    return options;
}

std::optional<CompressionOptions> CDialogCompressionChooser::Choose(const BitmapInfoHeader& streamFormat,
                                                                    const RgbQuad* colors) {
    // Only the working fits are offered, in the order CompressorFits returns them. The full list
    // still goes to ShowFrameFits so the refused ones appear disabled.
    const std::vector<CompressorFit> fits = CompressorFits(streamFormat, colors);
    std::vector<CompressorInfo> offered;
    for (const CompressorFit& fit : fits)
        if (fit.works)
            offered.push_back(fit.info);
    CCompressionDlg dialog(owner_, std::move(offered), last_);
    dialog.ShowFrameFits(fits, streamFormat);
    // Cancelling returns no options and leaves last_ unchanged, so the next dialog reopens with
    // the previous confirmed choice.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    last_ = dialog.Options();
    // Each confirmed choice becomes the starting point of the next dialog and is passed to chosen_
    // when one is set.
    if (chosen_)
        chosen_(last_);
    return last_;
}
