#pragma once
// The main window: menu, tool bar, status bar and the capture view; its title shows whether
// frames are being saved.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <map>
#include <memory>

#include "capture/CaptureRect.h"
#include "capture/GrabSource.h"

class QAction;
class QLabel;
class CTessaplumeApp;
class CTessaplumeDoc;
class CTessaplumeView;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // The window with its bars, document and view, at 200, 200 with a size of 500 x 400, for
    // the settings of `app`. `grabSource` is the screen the view records; without one the view
    // stays black and the status bar says `grabProblem`.
    static std::unique_ptr<CMainFrame> Create(CTessaplumeApp& app, std::unique_ptr<GrabSource> grabSource,
                                              const QString& grabProblem = QString());
    ~CMainFrame() override;

    // "Tessaplume <active>" while the document records, "Tessaplume <inactive>" otherwise.
    void OnUpdateFrameTitle();
    // One line in the status bar's message pane; it stays until the next message or prompt.
    void SetMessageText(const QString& text);
    // A line from the recorder: "Saving frame ..." or a frame that could not be written. A
    // failure stays for kFailureShownMs before saving lines replace it again.
    void ShowRecorderText(const QString& text);
    static constexpr qint64 kFailureShownMs = 4000;

    QAction* Action(int commandId) const;

    // The Setup dialog; after OK the view's timer restarts, a typed area becomes the capture area
    // (as with Select area) and the position is stored on request.
    void OnSetup();
    // Makes `area` (device pixels) the capture rectangle and resizes the window so that the
    // view shows it 1:1. A size the view cannot take at its scale factor is lowered to one it
    // can, and one that would take the window beyond the screen to one that fits. Where the
    // window cannot be made that size, or the desktop puts it back to another one, the
    // rectangle follows the view and the status bar says so.
    void ShowCaptureArea(const CaptureRect& area);
    // The Build AVI dialog, modal; it exists only while it is shown.
    void OnBuildAvi();
    // The Export recording dialog, modal, opened with the last recording's timing file: the one
    // this window recorded last, else the newest of the capture settings' folder and pattern.
    void OnExportRecording();
    CTessaplumeView* GetView() const { return view_; }
    CTessaplumeDoc* GetDocument() const { return document_.get(); }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    explicit CMainFrame(CTessaplumeApp& app);
    // Resizes the window so that the view has askedUnits_; tells when the window cannot take it.
    void AskForViewSize();
    void ShowKeptSize(bool byTheDesktop);
    void ShowNotSaved();
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void UpdateLockIndicators();
    void OnRecordingChanged(bool recording);
    // A recording that could not start or ended by itself: a message box with the reason.
    void ShowRecordingFailure(const QString& text);
    void UpdateRecordingInfo();

    CTessaplumeApp& app_;
    std::map<int, QAction*> actions_;
    QLabel* capsIndicator_ = nullptr;
    QLabel* numIndicator_ = nullptr;
    QLabel* scrollIndicator_ = nullptr;
    QTimer lockTimer_;
    // While recording: elapsed time, frames written and left out, and a low disk, refreshed on
    // a timer of its own; empty otherwise.
    QLabel* recordingInfo_ = nullptr;
    QTimer recordingTimer_;
    QElapsedTimer failureShown_; // since the last failed frame was shown
    QString failureText_;
    // The view's size ShowCaptureArea asked for, in units and in device pixels. While
    // answerTimer_ runs, a size the desktop gives the window instead is its answer to the ask.
    QSize askedUnits_;
    QSize askedDevice_;
    int asksLeft_ = 0;
    bool asking_ = false;
    QTimer answerTimer_;
    std::unique_ptr<CTessaplumeDoc> document_;
    CTessaplumeView* view_ = nullptr;
};

// The main window, set while it exists.
extern CMainFrame* MainFrameInstance;

// Shows `text` in the main window's status bar. Safe from any thread: a text from another
// thread is shown when the user-interface thread gets to it. Nothing happens without a window.
void ShowStatusMessage(const QString& text);
