#include "capture/ui/OutlineOverlay.h"

#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <cmath>

OutlineOverlay::OutlineOverlay()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void OutlineOverlay::ShowAt(const CaptureRect& rect, QScreen* screen) {
    const double ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
    const QPointF origin = screen != nullptr ? QPointF(screen->geometry().topLeft()) : QPointF();
    // The smallest window in scaled points that holds every device pixel of the rectangle.
    const double right = std::max<double>(rect.right, rect.left + 1.0),
                 bottom = std::max<double>(rect.bottom, rect.top + 1.0);
    const int x0 = static_cast<int>(std::floor(origin.x() + (rect.left - origin.x()) / ratio));
    const int y0 = static_cast<int>(std::floor(origin.y() + (rect.top - origin.y()) / ratio));
    const int x1 = static_cast<int>(std::ceil(origin.x() + (right - origin.x()) / ratio));
    const int y1 = static_cast<int>(std::ceil(origin.y() + (bottom - origin.y()) / ratio));
    const int w = std::max(x1 - x0, 1), h = std::max(y1 - y0, 1);
    setGeometry(x0, y0, w, h);
    // Where the rectangle lies in the window's device pixels.
    const double windowLeft = origin.x() + (x0 - origin.x()) * ratio,
                 windowTop = origin.y() + (y0 - origin.y()) * ratio;
    outline_ = QRect(static_cast<int>(std::lround(rect.left - windowLeft)),
                     static_cast<int>(std::lround(rect.top - windowTop)), static_cast<int>(right - rect.left),
                     static_cast<int>(bottom - rect.top));
    // The mask is in points: a ring one point wide holds a line one device pixel wide at any
    // scale of at most 2, and the rectangle's edge lies within the first point.
    const int ring = std::max(1, static_cast<int>(std::ceil(ratio)) - 1);
    QRegion border(0, 0, w, h);
    if (w > 2 * ring && h > 2 * ring)
        border -= QRegion(ring, ring, w - 2 * ring, h - 2 * ring);
    setMask(border);
    show();
    raise();
    update();
}

void OutlineOverlay::paintEvent(QPaintEvent*) {
    // Alternating dark and light device pixels on the rectangle's edge, visible on any
    // background:
    //   #.#.#.#
    //   .     #
    //   #     .
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const double ratio = devicePixelRatioF();
    QPen dots(Qt::black, 0, Qt::CustomDashLine); // width 0: one device pixel
    dots.setDashPattern({1, 1});
    p.setPen(dots);
    const QRectF edge((outline_.left() + 0.5) / ratio, (outline_.top() + 0.5) / ratio,
                      (outline_.width() - 1) / ratio, (outline_.height() - 1) / ratio);
    p.drawRect(edge);
}
