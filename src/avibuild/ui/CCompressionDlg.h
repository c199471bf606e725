#pragma once
// The compression dialog shown when a build's first frame is ready: the user picks how the
// video stream is compressed ("Full Frames (Uncompressed)" first, then every compressor that
// works here for the frame's format) with its quality, key-frame interval and data rate, or
// cancels, which ends the build without a message. Told the frames' fit (ShowFrameFits), it also
// shows the pixel format the chosen compressor will use, 4:4:4 for an odd size named as such, and
// lists the compressors that refuse the frame size, disabled, each with its reason.

#include <QDialog>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "avibuild/Compressor.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QSpinBox;

class CCompressionDlg : public QDialog {
    Q_OBJECT
  public:
    // `offered` in the order to show; `initial` preselects its compressor when offered (the
    // first entry otherwise) and fills the fields.
    CCompressionDlg(QWidget* parent, std::vector<CompressorInfo> offered, const CompressionOptions& initial);

    // The choice the fields show now.
    CompressionOptions Options() const;
    // Selects the compressor with this short name; false when it is not offered.
    bool SelectCompressor(const std::string& name);
    // How each compressor takes frames of `format` (CompressorFits): the offered ones get their
    // pixel format, the refused ones are listed after them, disabled, with why.
    void ShowFrameFits(const std::vector<CompressorFit>& fits, const BitmapInfoHeader& format);

  private:
    void CompressorChanged(int row);

    std::vector<CompressorInfo> offered_;
    std::vector<std::string> formats_; // per offered row: FitText, or empty when not known
    QComboBox* compressor_ = nullptr;
    QLabel* frameSize_ = nullptr;
    QLabel* pixelFormat_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QSpinBox* quality_ = nullptr;
    QCheckBox* keyEnabled_ = nullptr;
    QSpinBox* keyInterval_ = nullptr;
    QCheckBox* rateEnabled_ = nullptr;
    QSpinBox* dataRate_ = nullptr;
};

// Shows CCompressionDlg over `owner` when a build asks, starting from the last confirmed choice
// (`last` until the first), and passes every confirmed choice to `chosen` so that its owner can
// keep it for the next dialog.
class CDialogCompressionChooser : public CompressionChooser {
  public:
    CDialogCompressionChooser(QWidget* owner, CompressionOptions last,
                              std::function<void(const CompressionOptions&)> chosen)
        : owner_(owner), last_(std::move(last)), chosen_(std::move(chosen)) {}
    std::optional<CompressionOptions> Choose(const BitmapInfoHeader& streamFormat,
                                             const RgbQuad* colors) override;

  private:
    QWidget* owner_;
    CompressionOptions last_;
    std::function<void(const CompressionOptions&)> chosen_;
};
