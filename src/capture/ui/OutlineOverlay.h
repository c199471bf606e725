#pragma once
// The outline shown on the screen while the capture rectangle is dragged: a frameless window
// that lets input through and is cut down (by its mask) to a thin border, so only the border
// covers the screen. Hiding it leaves the screen as it was.
//
// The rectangle is in device pixels. A window can only be placed at whole points of Qt's scaled
// coordinates, so at a scale factor of 2 the window may start one device pixel before the
// rectangle; the dotted line itself is drawn on the rectangle's own device pixels.

#include <QWidget>

#include "capture/CaptureRect.h"

class QScreen;

class OutlineOverlay : public QWidget {
    Q_OBJECT
  public:
    OutlineOverlay();
    // Shows the outline around the pixels of `rect` (device pixels of the screen), placed
    // through the scale of `screen`.
    void ShowAt(const CaptureRect& rect, QScreen* screen);
    // The outline's place in the window, in device pixels.
    QRect DeviceOutline() const { return outline_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect outline_;
};
