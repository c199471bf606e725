#include "capture/ui/AreaSelectOverlay.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace {

bool OnWayland() {
    return QGuiApplication::platformName().startsWith("wayland");
}

} // namespace

AreaSelectOverlay::AreaSelectOverlay(QImage picture, DevicePoint origin, QScreen* screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           // On X11 no window manager moves it or puts a panel over it.
                           (OnWayland() ? Qt::Widget : Qt::X11BypassWindowManagerHint)),
      picture_(std::move(picture)), origin_(origin), screen_(screen) {
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    if (screen_ == nullptr)
        screen_ = QGuiApplication::primaryScreen();
    ratio_ = screen_ != nullptr ? screen_->devicePixelRatio() : 1.0;
    // Painted one picture pixel to a device pixel of the window.
    picture_.setDevicePixelRatio(ratio_);
    const QSize device = screen_ != nullptr ? screen_->geometry().size() * ratio_ : picture_.size();
    // The screen as the picture has it, cut to the picture: an X11 screen beyond the root
    // window's current size, or a Wayland monitor larger than the chosen stream, adds nothing.
    bounds_ = {std::max(origin_.x, 0), std::max(origin_.y, 0),
               std::min(origin_.x + device.width(), picture_.width()),
               std::min(origin_.y + device.height(), picture_.height())};
    bounds_.right = std::max(bounds_.right, bounds_.left);
    bounds_.bottom = std::max(bounds_.bottom, bounds_.top);
}

void AreaSelectOverlay::Start() {
    if (screen_ != nullptr) {
        setScreen(screen_);
        setGeometry(screen_->geometry());
    }
    // A Wayland window cannot place itself: full screen is how it covers the monitor.
    if (OnWayland())
        showFullScreen();
    else
        show();
    raise();
    activateWindow();
    setFocus();
}

DevicePoint AreaSelectOverlay::PixelAt(const QPointF& position) const {
    return DevicePointAt(position.x(), position.y(), ratio_, origin_);
}

CaptureRect AreaSelectOverlay::Dragged() const {
    return ShowableArea(SpannedArea(press_, current_, bounds_), ratio_);
}

void AreaSelectOverlay::TakeKeyboard() {
    // The window is not managed on X11, so nothing gives it the focus for Escape: it takes the
    // keyboard, once it is on the screen (a grab of an unmapped window fails) and, should another
    // program hold the keyboard then, again at the next paint or move of the mouse.
    if (keyboardTaken_ || QGuiApplication::platformName() != "xcb" || windowHandle() == nullptr)
        return;
    keyboardTaken_ = windowHandle()->setKeyboardGrabEnabled(true);
}

void AreaSelectOverlay::ReleaseKeyboard() {
    if (keyboardTaken_ && windowHandle() != nullptr)
        windowHandle()->setKeyboardGrabEnabled(false);
    keyboardTaken_ = false;
}

void AreaSelectOverlay::paintEvent(QPaintEvent*) {
    TakeKeyboard();
    QPainter p(this);
    // The picture from `origin` on. Grabs leave the fourth byte of 32-bit pixels 0, which Qt
    // copies as it is; where the window has an alpha channel (on Wayland) the picture is then laid
    // over black so that it is not transparent.
    const QRectF source(origin_.x, origin_.y, width() * ratio_, height() * ratio_);
    p.fillRect(rect(), Qt::black); // beyond a picture smaller than the screen
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), picture_, source);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    p.fillRect(rect(), Qt::black);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Everything but the area is dimmed, so the area stands out.
    const CaptureRect area = dragging_ ? Dragged() : CaptureRect{};
    const QRectF inside((area.left - origin_.x) / ratio_, (area.top - origin_.y) / ratio_,
                        area.Width() / ratio_, area.Height() / ratio_);
    QRegion dim(rect());
    if (dragging_)
        dim -= inside.toAlignedRect();
    p.setClipRegion(dim);
    p.fillRect(rect(), QColor(0, 0, 0, 90));
    p.setClipping(false);
    if (!dragging_)
        return;
    // The border just outside the area, one device pixel wide, white under black dashes.
    QPen pen(Qt::white, 0);
    p.setPen(pen);
    const QRectF edge = inside.adjusted(-0.5 / ratio_, -0.5 / ratio_, 0.5 / ratio_, 0.5 / ratio_);
    p.drawRect(edge);
    pen.setColor(Qt::black);
    pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    p.drawRect(edge);
    // The size in device pixels, below the area where there is room, else inside it.
    const QString size = QString("%1 x %2").arg(area.Width()).arg(area.Height());
    QRectF label = p.fontMetrics().boundingRect(size).adjusted(-4, -2, 4, 2);
    label.moveTopLeft(edge.bottomLeft() + QPointF(0, 4));
    if (label.bottom() > height())
        label.moveBottomLeft(edge.bottomLeft() - QPointF(-4, 4));
    label.moveLeft(std::clamp(label.left(), 0.0, std::max(0.0, width() - label.width())));
    p.fillRect(label, QColor(255, 255, 225));
    p.setPen(Qt::black);
    p.drawText(label, Qt::AlignCenter, size);
}

void AreaSelectOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton)
        return Finish(std::nullopt);
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    press_ = current_ = PixelAt(event->position());
    update();
}

void AreaSelectOverlay::mouseMoveEvent(QMouseEvent* event) {
    TakeKeyboard();
    if (!dragging_)
        return;
    current_ = PixelAt(event->position());
    update();
}

void AreaSelectOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    dragging_ = false;
    Finish(ChosenArea(press_, PixelAt(event->position()), bounds_, ratio_));
}

void AreaSelectOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        return Finish(std::nullopt);
    QWidget::keyPressEvent(event);
}

void AreaSelectOverlay::closeEvent(QCloseEvent* event) {
    // Closed from outside (the window manager, the end of the program): nothing was chosen.
    if (!finished_) {
        finished_ = true;
        ReleaseKeyboard();
        emit Cancelled();
    }
    QWidget::closeEvent(event);
}

void AreaSelectOverlay::Finish(std::optional<CaptureRect> area) {
    if (finished_)
        return;
    finished_ = true;
    ReleaseKeyboard();
    hide();
    if (area)
        emit Chosen(*area);
    else
        emit Cancelled();
    close();
}
