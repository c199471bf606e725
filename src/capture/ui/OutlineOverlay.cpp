#include "capture/ui/OutlineOverlay.h"

#include <QPainter>
#include <QRegion>

OutlineOverlay::OutlineOverlay()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void OutlineOverlay::ShowAt(const CaptureRect& rect) {
    const int w = std::max(rect.Width(), 1), h = std::max(rect.Height(), 1);
    setGeometry(rect.left, rect.top, w, h);
    QRegion border(0, 0, w, h);
    if (w > 2 && h > 2)
        border -= QRegion(1, 1, w - 2, h - 2);
    setMask(border);
    show();
    raise();
    update();
}

void OutlineOverlay::paintEvent(QPaintEvent*) {
    // Alternating dark and light pixels, visible on any background:
    //   #.#.#.#
    //   .     #
    //   #     .
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    QPen dots(Qt::black, 1, Qt::CustomDashLine);
    dots.setDashPattern({1, 1});
    p.setPen(dots);
    p.drawRect(0, 0, width() - 1, height() - 1);
}
