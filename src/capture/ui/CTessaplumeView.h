#pragma once
// The capture view: every Delay milliseconds its timer makes the document's recording session
// grab the screen under the capture rectangle (handed to the recorder outside drags), and the
// view then paints that latest grab. The grabs do not depend on paints: a hidden, minimised or
// covered window records at the same rate as a visible one. The rectangle's size follows the
// view's size, and the user moves it by dragging or one pixel at a time.
//
// The rectangle, the grabs and the drag arithmetic are in device pixels, whatever the scale
// factor: a view of 500 x 400 at scale 2 grabs 1000 x 800 screen pixels and shows them 1:1.
//
// The view knows neither the main window nor the application: it is given its document (which
// owns the screen it grabs) and the settings it reads, and tells of recording and status through
// signals.

#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "capture/CaptureRect.h"
#include "capture/CaptureSettings.h"
#include "capture/GrabSource.h"
#include "capture/RecordingSession.h"
#include "capture/ui/AreaSelectOverlay.h"

class CTessaplumeDoc;
class OutlineOverlay;

class CTessaplumeView : public QWidget {
    Q_OBJECT
  public:
    // Records into `document` with `settings` (Delay and Transpose are read here). Without a
    // screen to grab (the document's session has no source) the view stays black and its status
    // is `grabProblem`.
    CTessaplumeView(CTessaplumeDoc* document, CaptureSettings& settings,
                    const QString& grabProblem = QString(), QWidget* parent = nullptr);
    ~CTessaplumeView() override;

    // Starts the timer; CaptureRect holds the stored position by then.
    void OnInitialUpdate();

    // One tick of the timer: a grab, handed to the recorder unless a drag is in progress, then a
    // repaint. Tests call it to step the recording.
    void Tick();

    void OnMove(int dx, int dy);
    // Starts or ends a recording. A start that the output folder refuses tells RecordingFailed.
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
    bool ScreenSize(int& width, int& height) const { return Source() && Source()->ScreenSize(width, height); }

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
    // A recording could not start, or ended by itself, for the reason in `text`: worth a
    // message box.
    void RecordingFailed(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void MoveCaptureTo(const QPointF& globalPosition);
    GrabSource* Source() const;
    // Grabs for the picture only (during a drag) or for the recorder too, and tells what changed.
    void GrabAndShow(bool handOn);
    // Gives the rectangle the view's device size; true when it changed.
    bool FollowViewSize();
    void ShowSizeOrProblem();
    void ShowOutline();
    void HideOutline();

    CTessaplumeDoc* document_;
    CaptureSettings& settings_;
    QString grabProblem_; // why there is no screen to grab
    QString grabFailure_; // the grab problem last told; empty while grabs work
    QTimer timer_;
    std::unique_ptr<OutlineOverlay> overlay_;
    QPointer<AreaSelectOverlay> selector_; // deletes itself when closed
};
