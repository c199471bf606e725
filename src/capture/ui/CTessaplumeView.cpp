#include "capture/ui/CTessaplumeView.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"
#include "avibuild/ui/CBuildAviDlg.h"
#include "capture/GrabSourceFactory.h"
#include "capture/ui/CSetupDlg.h"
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

} // namespace

CTessaplumeView::CTessaplumeView(CTessaplumeDoc* document, std::unique_ptr<GrabSource> grabSource,
                                 QWidget* parent)
    : QWidget(parent), document_(document), source_(std::move(grabSource)) {
    if (!source_) {
        OpenedGrabSource opened = OpenGrabSource(GrabSourceRequest{});
        source_ = std::move(opened.source);
        if (!source_)
            grabProblem_ = QString::fromStdString(opened.error);
    }
    // The grab covers the whole view, so nothing needs erasing before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
    connect(&timer_, &QTimer::timeout, this, &CTessaplumeView::OnTimer);
}

CTessaplumeView::~CTessaplumeView() = default;

void CTessaplumeView::OnInitialUpdate() {
    TheApp().LoadCaptureRect(*this);
    Dragging = 0;
    RestartTimer();
    if (!grabProblem_.isEmpty())
        ShowStatusMessage(grabProblem_);
}

void CTessaplumeView::RestartTimer() {
    timer_.stop();
    timer_.start(std::max(TheApp().Delay, 0));
}

void CTessaplumeView::OnTimer() {
    if (!Dragging)
        update();
}

void CTessaplumeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    CaptureRect.SetSize(width(), height());
    ShowStatusMessage(source_ ? QString("Capture rectangle = %1 x %2").arg(width()).arg(height())
                              : grabProblem_);
}

void CTessaplumeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ScreenBitmap* grab = source_ ? source_->Grab(CaptureRect) : nullptr;
    if (grab == nullptr) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    const QImage image = ImageOf(*grab);
    const int cw = width(), ch = height();
    if (TheApp().Transpose == 0) {
        painter.drawImage(0, 0, image, 0, 0, cw, ch);
    } else {
        // The right half of the grab on the left and the left half on the right; with an odd
        // width the last column is left as it was.
        const int half = cw / 2;
        painter.drawImage(0, 0, image, half, 0, half, ch);
        painter.drawImage(half, 0, image, 0, 0, half, ch);
    }
    painter.end();
    if (!Dragging)
        document_->OnNewFrame(grab);
}

void CTessaplumeView::MoveCaptureTo(const QPoint& viewPoint) {
    const QPoint p = mapToGlobal(viewPoint);
    CaptureRect.MoveTo(p.x() - DragOrigin.x(), p.y() - DragOrigin.y());
}

void CTessaplumeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    Dragging = 1;
    if (document_->Recorder().StopRecording()) {
        if (MainFrameInstance != nullptr)
            MainFrameInstance->OnUpdateFrameTitle();
        ShowStatusMessage("Saving stopped");
    }
    DragOrigin = event->position().toPoint();
    FocusRect = {};
}

void CTessaplumeView::mouseMoveEvent(QMouseEvent* event) {
    if (!Dragging)
        return;
    MoveCaptureTo(event->position().toPoint());
    if (!overlay_)
        overlay_ = std::make_unique<OutlineOverlay>();
    overlay_->ShowAt(CaptureRect);
    FocusRect = CaptureRect;
    update();
}

void CTessaplumeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !Dragging)
        return QWidget::mouseReleaseEvent(event);
    Dragging = 0;
    MoveCaptureTo(event->position().toPoint());
    if (overlay_)
        overlay_->hide();
    FocusRect = {};
    update();
}

void CTessaplumeView::OnMove(int dx, int dy) {
    CaptureRect.Offset(dx, dy);
}

void CTessaplumeView::OnCaptureStartStop() {
    const bool recording = document_->Recorder().ToggleRecording();
    if (MainFrameInstance != nullptr)
        MainFrameInstance->OnUpdateFrameTitle();
    ShowStatusMessage(recording ? "Saving frames..." : "Saving stopped");
}

void CTessaplumeView::OnSetup() {
    CSetupDlg dialog(TheApp(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    RestartTimer();
    if (dialog.SavePosition != 0)
        TheApp().SaveCaptureRect(*this);
}

bool CTessaplumeView::CanBuildAvi() {
    return true;
}

void CTessaplumeView::OnBuildAvi() {
    // The dialog lives only while it is shown, so its frame list starts empty every time.
    CBuildAviDlg dialog(this);
    dialog.exec();
}

bool CTessaplumeView::ReadLockKeys(LockKeys& keys) {
    return source_ != nullptr && source_->ReadLockKeys(keys);
}
