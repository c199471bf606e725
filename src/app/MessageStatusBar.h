#pragma once
// The main window's status bar. A message longer than its pane is shown elided in the middle
// ("Could not write frame '/home/ana/…/Frame-0042.jpg': No space left on device" keeps both the
// start and the reason at the end), with the whole text in the bar's tool tip. currentMessage()
// is always the whole text.

#include <QStatusBar>

class MessageStatusBar : public QStatusBar {
    Q_OBJECT
  public:
    explicit MessageStatusBar(QWidget* parent = nullptr);

    // The room the message is drawn in: from the left edge to the first permanent widget shown
    // (or the size grip).
    QRect MessageArea() const;
    // The message as it is drawn in MessageArea.
    QString ShownMessage() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void UpdateToolTip();
};
