#pragma once
// The document: the Qt-side owner of the frame recorder. It receives every grab of the capture
// view and saves the kept frames while recording; "Save frame As..." writes the last kept frame.

#include <QObject>

#include "capture/FrameRecorder.h"

class QWidget;

class CTessaplumeDoc : public QObject {
    Q_OBJECT
  public:
    // Records with `settings` (which must outlive the document) through `writers`; status texts
    // go to `status`, which may be called from writer threads.
    CTessaplumeDoc(CaptureSettings& settings, FrameWriters writers, FrameRecorder::StatusSink status);

    void OnNewFrame(const ScreenBitmap* grab) { recorder_.OnNewFrame(grab); }
    bool IsRecording() const { return recorder_.IsRecording(); }
    FrameRecorder& Recorder() { return recorder_; }

    // Asks for a file name and writes the last kept frame there, as BMP, JPEG or PNG by the
    // name's extension. Replacing a file is asked first; failures are shown in a message box.
    void OnFileSaveAs(QWidget* parent);

  private:
    CaptureSettings& settings_;
    FrameRecorder recorder_;
};
