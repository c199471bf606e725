#pragma once
// The capture view: grabs the screen under the capture rectangle at every paint, shows it, and
// outside drags hands every grab to the document. A timer repaints it every Delay milliseconds;
// the rectangle's size follows the view's size, and the user moves it by dragging or one pixel
// at a time.
//
// The rectangle, the grabs and the drag arithmetic are in device pixels, whatever the scale
// factor: a view of 500 x 400 at scale 2 grabs 1000 x 800 screen pixels and shows them 1:1.
//
// The view knows neither the main window nor the application: it is given its document, the
// settings it reads and the screen it grabs, and tells of recording and status through signals.

#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "capture/CaptureRect.h"
#include "capture/CaptureSettings.h"
#include "capture/GrabSource.h"
#include "capture/ui/AreaSelectOverlay.h"

class CTessaplumeDoc;
class OutlineOverlay;

class CTessaplumeView : public QWidget {
    Q_OBJECT
  public:
    // Records into `document` with `settings` (Delay and Transpose are read here); grabs from
    // `grabSource`. Without a source the view stays black and its status is `grabProblem`.
    CTessaplumeView(CTessaplumeDoc* document, CaptureSettings& settings,
                    std::unique_ptr<GrabSource> grabSource, const QString& grabProblem = QString(),
                    QWidget* parent = nullptr);
    ~CTessaplumeView() override;

    // Starts the timer; CaptureRect holds the stored position by then.
    void OnInitialUpdate();

    void OnMove(int dx, int dy);
    void OnCaptureStartStop();
    // Freezes the whole screen in a window over it, where the user draws the area to capture;
    // AreaChosen tells the area. Nothing happens while recording (the window would be recorded)
    // or while an area is being drawn already.
    void OnSelectArea();
    // The window of OnSelectArea while it is shown; null otherwise.
    AreaSelectOverlay* AreaSelector() const { return selector_; }

    // Restarts the timer with the current Delay (a negative Delay counts as 0).
    void RestartTimer();
    int TimerInterval() const { return timer_.interval(); }

    using LockKeys = GrabSource::LockKeys;
    bool ReadLockKeys(LockKeys& keys);
    bool IsRecording() const;
    // The size of the whole screen in device pixels; false when it is not known.
    bool ScreenSize(int& width, int& height) const { return source_ && source_->ScreenSize(width, height); }

    // The view's size in device pixels, which is the capture rectangle's size.
    QSize DeviceSize() const;

    ::CaptureRect CaptureRect{1400, 300, 1500, 300};
    // The outline shown during the current drag; empty when none is shown.
    ::CaptureRect FocusRect{};
    int Dragging = 0;
    // The press point of the current drag, in device pixels of the view.
    QPoint DragOrigin;

  signals:
    // The recording was started or stopped (by the command or by a press in the view).
    void RecordingChanged(bool recording);
    // A line for the status bar.
    void StatusMessage(const QString& text);
    // The user drew `area` (device pixels of the screen) with Select area.
    void AreaChosen(const ::CaptureRect& area);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void MoveCaptureTo(const QPointF& globalPosition);
    void OnTimer();
    // Gives the rectangle the view's device size; true when it changed.
    bool FollowViewSize();
    void ShowSizeOrProblem();
    void ShowOutline();
    void HideOutline();

    CTessaplumeDoc* document_;
    CaptureSettings& settings_;
    std::unique_ptr<GrabSource> source_;
    QString grabProblem_; // why there is no screen to grab
    QString grabFailure_; // why the last grab failed; empty while grabs work
    QTimer timer_;
    std::unique_ptr<OutlineOverlay> overlay_;
    QPointer<AreaSelectOverlay> selector_; // deletes itself when closed
};
