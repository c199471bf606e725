#include "avibuild/ui/PreviewImage.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "image/PixelRows.h"

namespace {

// A picture the preview can draw: any block the pixel-row reader accepts, either row order.
std::optional<PictureLayout> PreviewLayout(const DibHandle& dib) {
    std::optional<PictureLayout> layout = ReadLayout(dib, RowOrder::Either);
    if (!layout || !CanExpand(*layout))
        return std::nullopt;
    return layout;
}

} // namespace

bool PreviewPictureSize(const DibHandle& dib, int& width, int& height) {
    const std::optional<PictureLayout> layout = PreviewLayout(dib);
    if (!layout)
        return false;
    width = layout->width;
    height = layout->height;
    return true;
}

QImage ScaleDibForPreview(const DibHandle& dib, int w, int h) {
    const std::optional<PictureLayout> layout = w < 1 || h < 1 ? std::nullopt : PreviewLayout(dib);
    if (!layout)
        return QImage();
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    // Target pixel i takes the source pixel under its centre: (2i + 1) * source / (2 * target).
    std::vector<int> columns(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        columns[x] = static_cast<int>((2 * std::int64_t{x} + 1) * layout->width / (2 * std::int64_t{w}));
    // Narrow fields are scaled to 0..255 and rounded, so that a field's largest value is white.
    std::vector<std::uint8_t> bgrx(4 * static_cast<std::size_t>(layout->width));
    int expanded = -1;
    for (int y = 0; y < h; ++y) {
        const int sourceY =
            static_cast<int>((2 * std::int64_t{y} + 1) * layout->height / (2 * std::int64_t{h}));
        if (sourceY != expanded)
            ExpandRow(*layout, layout->StoredRow(sourceY), 0, layout->width, bgrx.data(), Widening::Rounded);
        expanded = sourceY;
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = bgrx.data() + 4 * static_cast<std::size_t>(columns[x]);
            out[x] = qRgb(p[2], p[1], p[0]);
        }
    }
    return image;
}
