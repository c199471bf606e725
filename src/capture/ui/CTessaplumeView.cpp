#include "capture/ui/CTessaplumeView.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "capture/ui/AreaSelectOverlay.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/OutlineOverlay.h"

namespace {

// The grabbed pixels as a QImage over the same memory (no copy).
QImage ImageOf(const ScreenBitmap& grab) {
    QImage::Format format = QImage::Format_RGB32;
    switch (grab.depth) {
    case 16:
        format = QImage::Format_RGB16;
        break;
    case 15:
        format = QImage::Format_RGB555;
        break;
    case 8:
        format = QImage::Format_Indexed8;
        break;
    default:
        break;
    }
    QImage image(grab.pixels, grab.width, grab.height, static_cast<qsizetype>(grab.stride), format);
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> colors;
        for (const RgbQuad& c : grab.colormap)
            colors.push_back(qRgb(c.red, c.green, c.blue));
        image.setColorTable(colors);
    }
    return image;
}

// A window cannot place itself on a Wayland desktop, so there the outline is drawn inside the
// view, whose picture is the rectangle's content.
bool OutlineWindowsCanBePlaced() {
    return !QGuiApplication::platformName().startsWith("wayland");
}

// The screen point under `global` (Qt's scaled coordinates) in device pixels. Qt keeps each
// screen's top-left corner as it is and scales the distances from it.
QPoint ScreenPixelUnder(const QPointF& global, QScreen* fallback) {
    QScreen* screen = QGuiApplication::screenAt(global.toPoint());
    if (screen == nullptr)
        screen = fallback;
    if (screen == nullptr)
        return global.toPoint();
    const QPointF origin = screen->geometry().topLeft();
    const QPointF device = origin + (global - origin) * screen->devicePixelRatio();
    return QPoint(static_cast<int>(std::floor(device.x())), static_cast<int>(std::floor(device.y())));
}

} // namespace

CTessaplumeView::CTessaplumeView(CTessaplumeDoc* document, CaptureSettings& settings,
                                 std::unique_ptr<GrabSource> grabSource, const QString& grabProblem,
                                 QWidget* parent)
    : QWidget(parent), document_(document), settings_(settings), source_(std::move(grabSource)),
      grabProblem_(grabProblem) {
    if (!source_ && grabProblem_.isEmpty())
        grabProblem_ = "The screen cannot be captured";
    // The grab covers the whole view, so nothing needs erasing before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    connect(&timer_, &QTimer::timeout, this, &CTessaplumeView::OnTimer);
}

CTessaplumeView::~CTessaplumeView() {
    delete selector_;
}

void CTessaplumeView::OnInitialUpdate() {
    Dragging = 0;
    FollowViewSize();
    RestartTimer();
    if (!source_)
        emit StatusMessage(grabProblem_);
}

void CTessaplumeView::RestartTimer() {
    timer_.stop();
    timer_.start(std::max(settings_.Delay, 0));
}

void CTessaplumeView::OnTimer() {
    if (!Dragging)
        update();
}

QSize CTessaplumeView::DeviceSize() const {
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

bool CTessaplumeView::FollowViewSize() {
    const QSize size = DeviceSize();
    if (CaptureRect.Width() == size.width() && CaptureRect.Height() == size.height())
        return false;
    CaptureRect.SetSize(size.width(), size.height());
    return true;
}

void CTessaplumeView::ShowSizeOrProblem() {
    const QSize size = DeviceSize();
    emit StatusMessage(source_ ? QString("Capture rectangle = %1 x %2").arg(size.width()).arg(size.height())
                               : grabProblem_);
}

void CTessaplumeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FollowViewSize();
    ShowSizeOrProblem();
}

void CTessaplumeView::paintEvent(QPaintEvent*) {
    // The scale factor can change without a resize (the window moved to another screen).
    if (FollowViewSize())
        ShowSizeOrProblem();
    QPainter painter(this);
    Result<const ScreenBitmap*> grabbed =
        source_ ? source_->Grab(CaptureRect) : Result<const ScreenBitmap*>(Error{});
    const ScreenBitmap* grab = grabbed ? *grabbed : nullptr;
    if (grab == nullptr) {
        painter.fillRect(rect(), Qt::black);
        if (source_) {
            // Told once, not at every tick; the next tick tries again.
            QString why = QString::fromStdString(grabbed.error().message);
            if (why.isEmpty())
                why = "The screen could not be grabbed";
            if (why != grabFailure_)
                emit StatusMessage(why);
            grabFailure_ = why;
        }
        return;
    }
    grabFailure_.clear();
    // The grab is in device pixels; at the view's own ratio it is painted 1:1.
    const qreal ratio = devicePixelRatioF();
    QImage image = ImageOf(*grab);
    image.setDevicePixelRatio(ratio);
    const int cw = std::min(grab->width, DeviceSize().width()),
              ch = std::min(grab->height, DeviceSize().height());
    if (settings_.Transpose == 0) {
        painter.drawImage(QPointF(0, 0), image, QRectF(0, 0, cw, ch));
    } else {
        // The right half of the grab on the left and the left half on the right; with an odd
        // width the last column is left as it was.
        const int half = cw / 2;
        painter.drawImage(QPointF(0, 0), image, QRectF(half, 0, half, ch));
        painter.drawImage(QPointF(half / ratio, 0), image, QRectF(0, 0, half, ch));
    }
    // Grabs leave the fourth byte of 32-bit pixels 0, which Qt copies as it is. Where the window's
    // buffer has an alpha channel (on Wayland) that made the preview transparent, so whatever is
    // not opaque yet is laid over black.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.fillRect(rect(), Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (Dragging && FocusRect.Width() > 0 && !OutlineWindowsCanBePlaced()) {
        // The dotted outline along the view's edge, one device pixel wide.
        QPen dots(Qt::white, 0);
        painter.setPen(dots);
        const QRectF edge(0.5 / ratio, 0.5 / ratio, (cw - 1) / ratio, (ch - 1) / ratio);
        painter.drawRect(edge);
        dots.setColor(Qt::black);
        dots.setStyle(Qt::DotLine);
        painter.setPen(dots);
        painter.drawRect(edge);
    }
    painter.end();
    if (!Dragging)
        document_->OnNewFrame(grab);
}

void CTessaplumeView::MoveCaptureTo(const QPointF& globalPosition) {
    const QPoint p = ScreenPixelUnder(globalPosition, screen());
    CaptureRect.MoveTo(p.x() - DragOrigin.x(), p.y() - DragOrigin.y());
}

void CTessaplumeView::ShowOutline() {
    FocusRect = CaptureRect;
    if (!OutlineWindowsCanBePlaced())
        return;
    if (!overlay_)
        overlay_ = std::make_unique<OutlineOverlay>();
    overlay_->ShowAt(CaptureRect, screen());
}

void CTessaplumeView::HideOutline() {
    if (overlay_)
        overlay_->hide();
    FocusRect = {};
}

void CTessaplumeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    Dragging = 1;
    if (document_->Recorder().StopRecording()) {
        emit RecordingChanged(false);
        emit StatusMessage("Saving stopped");
    }
    const QPointF press = event->position() * devicePixelRatioF();
    DragOrigin = QPoint(static_cast<int>(std::floor(press.x())), static_cast<int>(std::floor(press.y())));
    FocusRect = {};
}

void CTessaplumeView::mouseMoveEvent(QMouseEvent* event) {
    if (!Dragging)
        return;
    MoveCaptureTo(event->globalPosition());
    ShowOutline();
    update();
}

void CTessaplumeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !Dragging)
        return QWidget::mouseReleaseEvent(event);
    Dragging = 0;
    MoveCaptureTo(event->globalPosition());
    HideOutline();
    update();
}

void CTessaplumeView::OnMove(int dx, int dy) {
    CaptureRect.Offset(dx, dy);
}

void CTessaplumeView::OnCaptureStartStop() {
    const bool recording = document_->Recorder().ToggleRecording();
    emit RecordingChanged(recording);
    emit StatusMessage(recording ? "Saving frames..." : "Saving stopped");
}

bool CTessaplumeView::IsRecording() const {
    return document_->IsRecording();
}

bool CTessaplumeView::ReadLockKeys(LockKeys& keys) {
    return source_ != nullptr && source_->ReadLockKeys(keys);
}

void CTessaplumeView::OnSelectArea() {
    if (selector_ || IsRecording())
        return;
    int width = 0, height = 0;
    if (!source_ || !source_->ScreenSize(width, height)) {
        emit StatusMessage(source_ ? QString("The size of the screen is not known") : grabProblem_);
        return;
    }
    Result<const ScreenBitmap*> grabbed = source_->Grab({0, 0, width, height});
    const ScreenBitmap* grab = grabbed ? *grabbed : nullptr;
    if (grab == nullptr) {
        const QString why = QString::fromStdString(grabbed.error().message);
        emit StatusMessage(why.isEmpty() ? QString("The screen could not be grabbed") : why);
        return;
    }
    // A copy: the grab's pixels are the source's and change at the next grab.
    QImage still = ImageOf(*grab).copy();
    // On X11 the picture is the root window and the window covers the view's screen, whose
    // corner keeps its place in Qt's coordinates; on Wayland the picture is the chosen
    // monitor's stream, shown from its corner.
    QScreen* where = screen();
    DevicePoint origin;
    if (!QGuiApplication::platformName().startsWith("wayland") && where != nullptr)
        origin = {where->geometry().left(), where->geometry().top()};
    // The preview would only show the still picture; it waits.
    timer_.stop();
    selector_ = new AreaSelectOverlay(std::move(still), origin, where);
    connect(selector_, &AreaSelectOverlay::Chosen, this, [this](const ::CaptureRect& area) {
        RestartTimer();
        emit AreaChosen(area);
    });
    connect(selector_, &AreaSelectOverlay::Cancelled, this, &CTessaplumeView::RestartTimer);
    selector_->Start();
}
