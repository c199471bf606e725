#pragma once
// The capture view and its document on their own, wired as the desktop program's main window
// wires them but without it: the view is a window of its own, the settings are the defaults an
// empty settings store gives, and the last status line of the view or the recorder is kept.
// What the main window adds (its title, commands, status bar panes) is tested with the program.

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <memory>
#include <string>

#include "capture/CaptureSettings.h"
#include "capture/FrameWriters.h"
#include "capture/GrabSource.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/CTessaplumeView.h"

// The capture settings an empty settings store gives, recording into `outputFolder`.
inline CaptureSettings DefaultCaptureSettings(const std::string& outputFolder) {
    CaptureSettings settings;
    settings.OutputFolder = outputFolder;
    settings.BaseFileName = kDefaultBaseFileName;
    settings.Delay = kDefaultDelay;
    settings.SaveFileType = kDefaultSaveFileType;
    settings.JpegQuality = kDefaultJpegQuality;
    settings.CaptureIfDifferent = kDefaultCaptureIfDifferent;
    settings.Transpose = kDefaultTranspose;
    return settings;
}

class CaptureViewHost {
  public:
    // The view at the stored position's default corner (400, 300), 480 x 320 units large, shown.
    explicit CaptureViewHost(std::unique_ptr<GrabSource> screen, const std::string& outputFolder) {
        settings = DefaultCaptureSettings(outputFolder);
        document = std::make_unique<CTessaplumeDoc>(
            settings, std::move(screen), PictureFileWriters(), [this](const std::string& text) {
                // The recorder may report from a writer thread; the text is kept on this one.
                const QString line = QString::fromStdString(text);
                if (QThread::currentThread() == QCoreApplication::instance()->thread())
                    status = line;
                else
                    QMetaObject::invokeMethod(
                        view.get(), [this, line] { status = line; }, Qt::QueuedConnection);
            });
        view = std::make_unique<CTessaplumeView>(document.get(), settings);
        QObject::connect(view.get(), &CTessaplumeView::StatusMessage, view.get(),
                         [this](const QString& text) { status = text; });
        view->CaptureRect = {400, 300, 400, 300};
        view->resize(480, 320);
        view->OnInitialUpdate();
        view->show();
    }
    ~CaptureViewHost() {
        // The view paints from the document: it goes first.
        view.reset();
        document.reset();
    }

    CaptureSettings settings;
    std::unique_ptr<CTessaplumeDoc> document;
    std::unique_ptr<CTessaplumeView> view;
    QString status; // the last status line
};
