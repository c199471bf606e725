#include "capture/ui/CTessaplumeView.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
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
                                 const QString& grabProblem, QWidget* parent)
    : QWidget(parent), document_(document), settings_(settings), grabProblem_(grabProblem) {
    if (!Source() && grabProblem_.isEmpty())
        grabProblem_ = "The screen cannot be captured";
    // The grab covers the whole view, so nothing needs erasing before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    // The timer drives the recording whether or not the window can be seen; a coarse timer
    // would let a 200 ms period drift by up to 5 %.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &CTessaplumeView::Tick);
}

GrabSource* CTessaplumeView::Source() const {
    return document_->Session().Source();
}

CTessaplumeView::~CTessaplumeView() {
    delete selector_;
}

void CTessaplumeView::OnInitialUpdate() {
    Dragging = 0;
    FollowViewSize();
    RestartTimer();
    if (!Source())
        emit StatusMessage(grabProblem_);
}

void CTessaplumeView::RestartTimer() {
    timer_.stop();
    timer_.start(std::max(settings_.Delay, 0));
}

void CTessaplumeView::Tick() {
    if (Dragging)
        return; // the drag grabs on every move, for the picture only
    GrabAndShow(true);
}

void CTessaplumeView::GrabAndShow(bool handOn) {
    // The scale factor can change without a resize (the window moved to another screen).
    if (FollowViewSize())
        ShowSizeOrProblem();
    RecordingSession& session = document_->Session();
    const bool wasRecording = session.IsRecording();
    session.Tick(CaptureRect, handOn);
    update();
    if (Source()) {
        // A problem is told once, not at every tick; the next tick tries again.
        const QString problem = QString::fromStdString(session.GrabProblem());
        if (!problem.isEmpty() && problem != grabFailure_)
            emit StatusMessage(problem);
        grabFailure_ = problem;
    }
    if (wasRecording && !session.IsRecording()) {
        emit RecordingChanged(false);
        const std::string why = RecordingEndText(session.EndReason(), session.EndError());
        if (!why.empty())
            emit RecordingFailed(QString::fromStdString(why));
        else
            emit StatusMessage("Saving stopped");
    }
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
    emit StatusMessage(Source() ? QString("Capture rectangle = %1 x %2").arg(size.width()).arg(size.height())
                                : grabProblem_);
}

void CTessaplumeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FollowViewSize();
    ShowSizeOrProblem();
}

void CTessaplumeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The picture of the last tick; a paint never grabs, so what is shown is what was recorded.
    const ScreenBitmap* grab = document_->Session().LatestGrab();
    if (grab == nullptr) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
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
    if (document_->Session().Stop()) {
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
    GrabAndShow(false);
}

void CTessaplumeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !Dragging)
        return QWidget::mouseReleaseEvent(event);
    Dragging = 0;
    MoveCaptureTo(event->globalPosition());
    HideOutline();
    // The picture at the new place, handed on as the next tick's would be.
    GrabAndShow(true);
}

void CTessaplumeView::OnMove(int dx, int dy) {
    CaptureRect.Offset(dx, dy);
}

void CTessaplumeView::OnCaptureStartStop() {
    RecordingSession& session = document_->Session();
    if (session.Stop()) {
        emit RecordingChanged(false);
        emit StatusMessage("Saving stopped");
        return;
    }
    if (Result<void> started = session.Start(); !started) {
        emit RecordingChanged(false);
        emit RecordingFailed(QString::fromStdString(started.error().message));
        return;
    }
    emit RecordingChanged(true);
    emit StatusMessage("Saving frames...");
}

bool CTessaplumeView::IsRecording() const {
    return document_->IsRecording();
}

bool CTessaplumeView::ReadLockKeys(LockKeys& keys) {
    return Source() != nullptr && Source()->ReadLockKeys(keys);
}

void CTessaplumeView::OnSelectArea() {
    if (selector_ || IsRecording())
        return;
    int width = 0, height = 0;
    if (!Source() || !Source()->ScreenSize(width, height)) {
        emit StatusMessage(Source() ? QString("The size of the screen is not known") : grabProblem_);
        return;
    }
    // A whole-screen copy may take a compositor longer than one grab waits; the copy goes on
    // and a later grab of the same area picks it up. Half a second is the most the user waits.
    Result<const ScreenBitmap*> grab = document_->Session().GrabOnce({0, 0, width, height});
    for (int tries = 0; !grab && grab.error().kind == ErrorKind::NotReady && tries < 10; ++tries) {
        QThread::msleep(50);
        grab = document_->Session().GrabOnce({0, 0, width, height});
    }
    if (!grab) {
        emit StatusMessage(QString::fromStdString(grab.error().message));
        return;
    }
    // A copy: the grab's pixels are the source's and change at the next grab.
    QImage still = ImageOf(**grab).copy();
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
