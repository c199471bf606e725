#pragma once
// The document: the Qt-side owner of the recording session, which grabs the screen, keeps the
// changed frames and saves them while recording; "Save frame As..." writes the last kept frame.
// The capture view drives the session from its timer and paints the session's latest grab.

#include <QObject>
#include <memory>

#include "capture/RecordingSession.h"

class QWidget;

class CTessaplumeDoc : public QObject {
    Q_OBJECT
  public:
    // Records the pictures of `source` (null: nothing can be grabbed) with `settings` (which must
    // outlive the document) through `writers`; status texts go to `status`, which may be called
    // from writer threads.
    CTessaplumeDoc(CaptureSettings& settings, std::unique_ptr<GrabSource> source, FrameWriters writers,
                   FrameRecorder::StatusSink status);

    bool IsRecording() const { return session_.IsRecording(); }
    RecordingSession& Session() { return session_; }
    FrameRecorder& Recorder() { return session_.Recorder(); }

    // Asks for a file name and writes the last kept frame there, as BMP, JPEG or PNG by the
    // name's extension. Replacing a file is asked first; failures are shown in a message box.
    void OnFileSaveAs(QWidget* parent);

  private:
    CaptureSettings& settings_;
    RecordingSession session_;
};
