/*
 * Builds the recording session from the settings, grab source, writers and status sink, and lets
 * the user write the recorder's stored frame to a file. Saving checks that a frame exists and asks
 * for a name, starting in the settings' output folder. It adds the selected filter's extension
 * when none was typed and asks again about replacing that new name. It refuses names that
 * FrameTypeForPath rejects, then hands the path to the recorder.
 */
#include "capture/ui/CTessaplumeDoc.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

// settings_ is kept as a reference, so the settings must outlive the document.
CTessaplumeDoc::CTessaplumeDoc(CaptureSettings& settings, std::unique_ptr<GrabSource> source,
                               FrameWriters writers, FrameRecorder::StatusSink status)
    : settings_(settings), session_(std::move(source), settings, std::move(writers), std::move(status)) {}

void CTessaplumeDoc::OnFileSaveAs(QWidget* parent) {
    FrameRecorder& recorder = session_.Recorder();
    if (recorder.StoredFrame() == nullptr) {
        QMessageBox::warning(parent, "Warning!", "There is no captured frame to save yet.");
        return;
    }
    // Each filter's first pattern gives the extension for a name typed without one.
    const QString jpeg = "JPEG pictures (*.jpg *.jpeg)", png = "PNG pictures (*.png)",
                  bmp = "Bitmap pictures (*.bmp)";
    QString filter = jpeg;
    QString name =
        QFileDialog::getSaveFileName(parent, "Save frame As", QString::fromStdString(settings_.OutputFolder),
                                     jpeg + ";;" + png + ";;" + bmp, &filter);
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().isEmpty()) {
        // `filter` holds the text of the selected filter, so it is compared with the exact strings
        // above; for example, "shot" typed with the PNG filter becomes "shot.png".
        name += filter == png ? ".png" : filter == bmp ? ".bmp" : ".jpg";
        // The file dialog asked about the name as typed, not about this one.
        if (QFileInfo::exists(name) &&
            QMessageBox::question(parent, "Save frame As",
                                  "'" + name + "' already exists.\nDo you want to replace it?",
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    // A typed extension is kept as it is, so "shot.gif" skips the block above and is refused here.
    if (FrameTypeForPath(name.toStdString()) < 0) {
        QMessageBox::warning(parent, "Error!",
                             "Cannot save '" + name + "': the name must end in .bmp, .jpg or .png.");
        return;
    }
    if (Result<void> saved = recorder.SaveStoredFrameAs(name.toStdString()); !saved) {
        // An empty reason ends the message with a full stop instead of ": reason".
        const std::string why = saved.error().SystemReason();
        QMessageBox::warning(parent, "Error!",
                             "Cannot write the frame to '" + name + "'" +
                                 (why.empty() ? QString(".") : ": " + QString::fromStdString(why)));
    }
}
