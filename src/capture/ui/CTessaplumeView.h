#pragma once
// The capture view: grabs the screen under the capture rectangle at every paint, shows it, and
// outside drags hands every grab to the document. A timer repaints it every Delay milliseconds;
// the rectangle's size follows the view's size, and the user moves it by dragging or one pixel
// at a time.

#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "capture/CaptureRect.h"
#include "capture/GrabSource.h"

class CTessaplumeDoc;
class GrabSource;
class OutlineOverlay;

class CTessaplumeView : public QWidget {
    Q_OBJECT
  public:
    // Records into `document`; grabs from `grabSource`, or from the X server's screen when null.
    CTessaplumeView(CTessaplumeDoc* document, std::unique_ptr<GrabSource> grabSource,
                    QWidget* parent = nullptr);
    ~CTessaplumeView() override;

    // The stored capture position, then the timer.
    void OnInitialUpdate();

    void OnMove(int dx, int dy);
    void OnCaptureStartStop();
    void OnSetup();
    void OnBuildAvi();
    // Whether this build has the Build AVI dialog.
    static bool CanBuildAvi();

    // Restarts the timer with the current Delay (a negative Delay counts as 0).
    void RestartTimer();
    int TimerInterval() const { return timer_.interval(); }

    using LockKeys = GrabSource::LockKeys;
    bool ReadLockKeys(LockKeys& keys);

    ::CaptureRect CaptureRect{1400, 300, 1500, 300};
    // The outline shown during the current drag; empty when none is shown.
    ::CaptureRect FocusRect{};
    int Dragging = 0;
    QPoint DragOrigin;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void MoveCaptureTo(const QPoint& viewPoint);
    void OnTimer();

    CTessaplumeDoc* document_;
    std::unique_ptr<GrabSource> source_;
    QString grabProblem_;      // why there is no screen to grab
    QTimer timer_;
    std::unique_ptr<OutlineOverlay> overlay_;
};
