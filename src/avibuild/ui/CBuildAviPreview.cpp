/*
 * Paints the picture set by SetPicture: it measures the picture, fits that size into the widget's
 * own, scales the picture to the fitted size and draws it at the fitted offset, painting nothing
 * if any step fails.
 */
#include "avibuild/ui/CBuildAviPreview.h"

#include <QPainter>

#include "avibuild/ui/FitRect.h"
#include "avibuild/ui/PreviewImage.h"

CBuildAviPreview::CBuildAviPreview(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void CBuildAviPreview::paintEvent(QPaintEvent*) {
    int width = 0;
    int height = 0;
    if (picture_ == nullptr || !PreviewPictureSize(*picture_, width, height))
        return;
    FittedRect fitted = FitRect(width, height, this->width(), this->height());
    QImage image = ScaleDibForPreview(*picture_, fitted.w, fitted.h);
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(fitted.x, fitted.y, image);
}
