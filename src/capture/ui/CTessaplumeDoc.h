#pragma once
// The document: the Qt-side owner of the frame recorder. It receives every grab of the capture
// view and saves the kept frames while recording; "Save frame As..." writes the last kept frame.

#include <QObject>

#include "capture/FrameRecorder.h"

class QWidget;

class CTessaplumeDoc : public QObject {
    Q_OBJECT
  public:
    // Records with the application's settings and the picture file writers.
    CTessaplumeDoc();
    // For tests: any settings record and writers.
    CTessaplumeDoc(CaptureSettings& settings, FrameWriters writers);

    void OnNewFrame(const ScreenBitmap* grab) { recorder_.OnNewFrame(grab); }
    bool IsRecording() const { return recorder_.IsRecording(); }
    FrameRecorder& Recorder() { return recorder_; }

    // Asks for a file name and writes the last kept frame there, as BMP, JPEG or PNG by the
    // name's extension. Failures are shown in a message box.
    void OnFileSaveAs(QWidget* parent);

  private:
    FrameRecorder recorder_;
};
