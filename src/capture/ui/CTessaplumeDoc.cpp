#include "capture/ui/CTessaplumeDoc.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app/CMainFrame.h"
#include "app/CTessaplumeApp.h"

namespace {

void ShowStatus(const std::string& text) {
    ShowStatusMessage(QString::fromStdString(text));
}

} // namespace

CTessaplumeDoc::CTessaplumeDoc() : recorder_(TheApp(), PictureFileWriters(), ShowStatus) {
    recorder_.KeepTiming(true);
}

CTessaplumeDoc::CTessaplumeDoc(CaptureSettings& settings, FrameWriters writers)
    : recorder_(settings, std::move(writers), ShowStatus) {}

void CTessaplumeDoc::OnFileSaveAs(QWidget* parent) {
    if (recorder_.StoredFrame() == nullptr) {
        QMessageBox::warning(parent, "Warning!", "There is no captured frame to save yet.");
        return;
    }
    // Each filter's first pattern gives the extension for a name typed without one.
    const QString jpeg = "JPEG pictures (*.jpg *.jpeg)", png = "PNG pictures (*.png)",
                  bmp = "Bitmap pictures (*.bmp)";
    QString filter = jpeg;
    QString name =
        QFileDialog::getSaveFileName(parent, "Save frame As", QString::fromStdString(TheApp().OutputFolder),
                                     jpeg + ";;" + png + ";;" + bmp, &filter);
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().isEmpty())
        name += filter == png ? ".png" : filter == bmp ? ".bmp" : ".jpg";
    if (FrameTypeForPath(name.toStdString()) < 0) {
        QMessageBox::warning(parent, "Error!",
                             "Cannot save '" + name + "': the name must end in .bmp, .jpg or .png.");
        return;
    }
    if (recorder_.SaveStoredFrameAs(name.toStdString()) == 0)
        QMessageBox::warning(parent, "Error!", "Cannot write the frame to '" + name + "'.");
}
