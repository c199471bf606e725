#pragma once
// The window in which the user draws the capture area: a frameless window over a whole screen
// that shows a still picture of it, 1:1 in device pixels, and the rectangle being dragged with its
// size. Releasing the left button chooses the area; Escape, a right click or a mere click cancel.
// Either way the window closes and deletes itself.

#include <QImage>
#include <QWidget>
#include <optional>

#include "capture/AreaSelection.h"
#include "capture/CaptureRect.h"

class QScreen;

class AreaSelectOverlay : public QWidget {
    Q_OBJECT
  public:
    // `picture` is the whole grab source; its pixel `origin` shows at the top-left corner of
    // `screen`, which the window covers. The area is chosen within the part of the picture shown.
    AreaSelectOverlay(QImage picture, DevicePoint origin, QScreen* screen);

    // Shows the window over the screen and takes the keyboard.
    void Start();

  signals:
    // The area chosen, in device pixels of the grab source.
    void Chosen(const CaptureRect& area);
    void Cancelled();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void TakeKeyboard();
    void ReleaseKeyboard();
    DevicePoint PixelAt(const QPointF& position) const;
    // The rectangle under the drag as it would be chosen now.
    CaptureRect Dragged() const;
    void Finish(std::optional<CaptureRect> area);

    QImage picture_;
    DevicePoint origin_;
    QScreen* screen_;
    CaptureRect bounds_; // the part of the picture the window shows
    double ratio_ = 1;
    bool dragging_ = false;
    bool finished_ = false;
    bool keyboardTaken_ = false;
    DevicePoint press_, current_;
};
