#pragma once
// The outline shown on the screen while the capture rectangle is dragged: a frameless window
// that lets input through and is cut down (by its mask) to a one-pixel dotted border, so only
// the border covers the screen. Hiding it leaves the screen as it was.

#include <QWidget>

#include "capture/CaptureRect.h"

class OutlineOverlay : public QWidget {
    Q_OBJECT
  public:
    OutlineOverlay();
    // Shows the outline around the pixels of `rect` (screen coordinates).
    void ShowAt(const CaptureRect& rect);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
