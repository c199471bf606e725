#include "app/CMainFrame.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <algorithm>

#include "app/BuildAviProfile.h"
#include "app/CTessaplumeApp.h"
#include "app/Commands.h"
#include "app/MessageStatusBar.h"
#include "app/ToolBarIcons.h"
#include "avibuild/ui/CBuildAviDlg.h"
#include "avibuild/ui/CExportRecordingDlg.h"
#include "capture/AreaSelection.h"
#include "capture/RecordingStatus.h"
#include "capture/TimingLog.h"
#include "capture/ui/CSetupDlg.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/CTessaplumeView.h"

CMainFrame* MainFrameInstance = nullptr;

void ShowStatusMessage(const QString& text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    if (QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [text] { ShowStatusMessage(text); }, Qt::QueuedConnection);
        return;
    }
    if (MainFrameInstance != nullptr)
        MainFrameInstance->SetMessageText(text);
}

CMainFrame::CMainFrame(CTessaplumeApp& app) : app_(app) {
    MainFrameInstance = this;
}

CMainFrame::~CMainFrame() {
    // The view paints from the document: it goes first.
    delete takeCentralWidget();
    view_ = nullptr;
    document_.reset();
    if (MainFrameInstance == this)
        MainFrameInstance = nullptr;
}

std::unique_ptr<CMainFrame> CMainFrame::Create(CTessaplumeApp& app, std::unique_ptr<GrabSource> grabSource,
                                               const QString& grabProblem) {
    std::unique_ptr<CMainFrame> frame(new CMainFrame(app));
    frame->move(200, 200);
    frame->resize(500, 400);
    CMainFrame* self = frame.get();
    frame->document_ = std::make_unique<CTessaplumeDoc>(
        app.Settings(), std::move(grabSource), PictureFileWriters(), [self](const std::string& text) {
            // Called on writer threads too: the text goes to this window on its own thread. The
            // document (and so every writer) ends before the window does, and a text still
            // queued when the window goes is dropped with it, never shown in a later window.
            QMetaObject::invokeMethod(
                self, [self, shown = QString::fromStdString(text)] { self->ShowRecorderText(shown); },
                Qt::QueuedConnection);
        });
    frame->view_ = new CTessaplumeView(frame->document_.get(), app.Settings(), grabProblem);
    connect(frame->view_, &CTessaplumeView::StatusMessage, self, &CMainFrame::SetMessageText);
    connect(frame->view_, &CTessaplumeView::RecordingChanged, self, &CMainFrame::OnRecordingChanged);
    connect(frame->view_, &CTessaplumeView::AreaChosen, self, &CMainFrame::ShowCaptureArea);
    // Queued: the box waits for the tick that ended the recording to finish, so the timer's next
    // ticks (which go on while the box is open) never run inside it.
    connect(frame->view_, &CTessaplumeView::RecordingFailed, self, &CMainFrame::ShowRecordingFailure,
            Qt::QueuedConnection);
    frame->setCentralWidget(frame->view_);
    frame->CreateActions();
    frame->CreateMenus();
    frame->CreateToolBar();
    frame->CreateStatusBar();
    return frame;
}

void CMainFrame::ShowRecorderText(const QString& text) {
    // A failed frame would be replaced by the next frame's "Saving frame" line within one
    // period, too soon to be read; it stays for a few seconds unless something else is said.
    const bool saving = text.startsWith("Saving frame");
    if (saving && failureShown_.isValid() && !failureShown_.hasExpired(kFailureShownMs) &&
        statusBar()->currentMessage() == failureText_)
        return;
    if (text.startsWith("Could not write")) {
        failureShown_.start();
        failureText_ = text;
    }
    SetMessageText(text);
}

void CMainFrame::ShowRecordingFailure(const QString& text) {
    // The status bar keeps the reason after the box is gone.
    SetMessageText(text);
    QMessageBox box(QMessageBox::Critical, "Error!", text, QMessageBox::Ok, this);
    box.exec();
}

void CMainFrame::ShowNotSaved() {
    QMessageBox box(QMessageBox::Warning, "Warning!",
                    "The settings could not be saved. They stay in force until the program ends.",
                    QMessageBox::Ok, this);
    box.exec();
}

void CMainFrame::OnSetup() {
    CaptureRect screen;
    if (int width = 0, height = 0; view_->ScreenSize(width, height))
        screen = {0, 0, width, height};
    CSetupDlg dialog(
        app_.Settings(), [this] { return app_.SaveSettings(); }, this, view_->CaptureRect, screen);
    if (dialog.exec() != QDialog::Accepted)
        return;
    view_->RestartTimer();
    if (dialog.AreaTyped)
        ShowCaptureArea(dialog.Area);
    if (dialog.SavePosition != 0 && !app_.SaveCaptureRect(*view_))
        ShowNotSaved();
}

namespace {

// How long after ShowCaptureArea a new size of the window is taken as the desktop's answer to
// the ask rather than the user's doing. A compositor answers within a few frames; the margin is
// for a loaded machine.
constexpr int kAnswerMilliseconds = 3000;
// How often the size is asked again after the desktop gave the window another one. A Wayland
// compositor that refocuses the window when the Select area window or the Setup dialog closes
// sends with that a configure of the size it knew before the ask. Qt obeys every configure's
// size, and when that configure comes before the window has handed over a frame at the new
// size (the window waits for the compositor's go-ahead to draw), the compositor never sees the
// new size and the window goes back to the old one. Asked again, a floating window takes it.
constexpr int kAsksAgain = 2;

bool OnWayland() {
    return QGuiApplication::platformName().startsWith("wayland");
}

} // namespace

void CMainFrame::ShowCaptureArea(const CaptureRect& area) {
    const qreal ratio = view_->devicePixelRatioF();
    if (isMaximized() || isFullScreen())
        showNormal();
    // The view may take what the screen leaves once the bars and the window's frame have their
    // room, so that the status bar stays on the screen.
    QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QScreen* where = screen();
    if (where != nullptr)
        room = where->availableGeometry().size() - (frameGeometry().size() - view_->size());
    const CaptureRect shown = FittingArea(area, ratio, room.width(), room.height());
    view_->CaptureRect = shown;
    askedUnits_ = QSize(qRound(shown.Width() / ratio), qRound(shown.Height() / ratio));
    askedDevice_ = QSize(shown.Width(), shown.Height());
    asksLeft_ = kAsksAgain;
    answerTimer_.setSingleShot(true);
    answerTimer_.start(kAnswerMilliseconds);
    AskForViewSize();
    // An X11 window may place itself: one that now reaches beyond the screen moves back onto
    // it. On Wayland the compositor places windows.
    if (where != nullptr && !OnWayland()) {
        const QRect screenRoom = where->availableGeometry();
        const QRect frame = frameGeometry();
        if (!screenRoom.contains(frame)) {
            const int x =
                std::max(screenRoom.left(), std::min(frame.left(), screenRoom.right() + 1 - frame.width()));
            const int y =
                std::max(screenRoom.top(), std::min(frame.top(), screenRoom.bottom() + 1 - frame.height()));
            move(x, y);
        }
    }
}

void CMainFrame::AskForViewSize() {
    asking_ = true;
    // The window grows or shrinks by what the view lacks or has too much. The bars may take
    // another height at another width (a menu bar that wraps), so the window is adjusted again
    // while the view still differs and the window still follows.
    for (int tries = 0; tries < 3 && view_->size() != askedUnits_; ++tries) {
        const QSize before = size();
        resize(size() + askedUnits_ - view_->size());
        if (size() == before)
            break;
    }
    asking_ = false;
    // The view gave the rectangle its size again; a window held at its smallest size says so
    // at once.
    if (view_->DeviceSize() != askedDevice_) {
        answerTimer_.stop();
        ShowKeptSize(false);
    }
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The layout has resized the view (and the view its rectangle) before this handler runs.
    if (asking_ || !answerTimer_.isActive() || view_->DeviceSize() == askedDevice_)
        return;
    if (asksLeft_ > 0) {
        --asksLeft_;
        // Asked once the desktop's change is complete: Qt acknowledges a Wayland configure
        // after applying its size.
        QTimer::singleShot(0, this, [this] {
            if (answerTimer_.isActive())
                AskForViewSize();
        });
        return;
    }
    answerTimer_.stop();
    ShowKeptSize(true);
}

void CMainFrame::ShowKeptSize(bool byTheDesktop) {
    const QSize device = view_->DeviceSize();
    const QString capture = QString("capture rectangle = %1 x %2").arg(device.width()).arg(device.height());
    if (byTheDesktop)
        SetMessageText(
            QString("The desktop kept the window at %1 x %2; %3").arg(width()).arg(height()).arg(capture));
    else
        SetMessageText(QString("The window cannot be made that size; %1").arg(capture));
}

void CMainFrame::OnBuildAvi() {
    // The dialog lives only while it is shown, so its frame list starts empty every time. It
    // opens with the stored values and the folder the capture side records into; what it
    // confirms is stored for the next time.
    CBuildAviDlg dialog(LoadBuildAviSettings(app_.Settings()), this);
    // The picture readers' warnings go to the status bar.
    connect(&dialog, &CBuildAviDlg::StatusMessage, this, &CMainFrame::SetMessageText);
    connect(&dialog, &CBuildAviDlg::FieldsConfirmed, this, &SaveBuildAviFields);
    connect(&dialog, &CBuildAviDlg::CompressionChosen, this, &SaveLastCompression);
    dialog.exec();
}

void CMainFrame::OnExportRecording() {
    std::string timing = document_->Recorder().TimingFile();
    if (timing.empty())
        timing = LatestTimingFileName(app_.Settings().OutputFolder, app_.Settings().BaseFileName);
    CExportRecordingDlg dialog(QFile::decodeName(QByteArray::fromStdString(timing)), this);
    dialog.exec();
}

void CMainFrame::CreateActions() {
    for (const Command& c : Commands()) {
        auto* action = new QAction(c.menuText != nullptr ? QString(c.menuText) : QString(c.toolTip), this);
        action->setStatusTip(c.prompt);
        action->setToolTip(c.toolTip);
        action->setIcon(ToolBarIcon(c.id));
        action->setIconVisibleInMenu(false);
        action->setData(c.id);
        if (c.shortcut != nullptr)
            action->setShortcut(QKeySequence(c.shortcut));
        actions_[c.id] = action;
        addAction(action); // keys work with the menu and tool bar hidden too
    }
    CTessaplumeView* view = view_;
    connect(actions_[ID_MOVE_LEFT], &QAction::triggered, view, [view] { view->OnMove(-1, 0); });
    connect(actions_[ID_MOVE_RIGHT], &QAction::triggered, view, [view] { view->OnMove(1, 0); });
    connect(actions_[ID_MOVE_UP], &QAction::triggered, view, [view] { view->OnMove(0, -1); });
    connect(actions_[ID_MOVE_DOWN], &QAction::triggered, view, [view] { view->OnMove(0, 1); });
    actions_[ID_CAPTURE_STARTSTOP]->setCheckable(true);
    connect(actions_[ID_CAPTURE_STARTSTOP], &QAction::triggered, view, &CTessaplumeView::OnCaptureStartStop);
    connect(actions_[ID_SELECT_AREA], &QAction::triggered, view, &CTessaplumeView::OnSelectArea);
    connect(actions_[ID_SETUP], &QAction::triggered, this, &CMainFrame::OnSetup);
    connect(actions_[ID_BUILD_AVI], &QAction::triggered, this, &CMainFrame::OnBuildAvi);
    connect(actions_[ID_EXPORT_RECORDING], &QAction::triggered, this, &CMainFrame::OnExportRecording);
    CTessaplumeDoc* document = document_.get();
    connect(actions_[ID_FILE_SAVE_AS], &QAction::triggered, this,
            [this, document] { document->OnFileSaveAs(this); });
    connect(actions_[ID_APP_ABOUT], &QAction::triggered, this, [this] { app_.OnAppAbout(); });
    connect(actions_[ID_APP_EXIT], &QAction::triggered, this, &QWidget::close);
    // The Edit commands have no handler: they stay disabled.
    for (int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE})
        actions_[id]->setEnabled(false);
}

void CMainFrame::CreateMenus() {
    for (const MenuLayout& layout : MenuBarLayout()) {
        QMenu* menu = menuBar()->addMenu(layout.title);
        for (int id : layout.items) {
            if (id == 0)
                menu->addSeparator();
            else
                menu->addAction(actions_.at(id));
        }
    }
}

void CMainFrame::CreateToolBar() {
    QToolBar* bar = addToolBar("Toolbar");
    bar->setObjectName("toolBar");
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (int id : ToolBarLayout()) {
        if (id == 0)
            bar->addSeparator();
        else
            bar->addAction(actions_.at(id));
    }
    QAction* toggle = actions_.at(ID_VIEW_TOOLBAR);
    toggle->setCheckable(true);
    toggle->setChecked(true);
    connect(toggle, &QAction::toggled, bar, &QWidget::setVisible);
}

void CMainFrame::CreateStatusBar() {
    auto* bar = new MessageStatusBar(this);
    // As the bar QMainWindow makes by itself: its contents never widen the window.
    bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setStatusBar(bar);
    capsIndicator_ = new QLabel(this);
    numIndicator_ = new QLabel(this);
    scrollIndicator_ = new QLabel(this);
    for (auto [label, text] : {std::pair{capsIndicator_, "CAP"}, std::pair{numIndicator_, "NUM"},
                               std::pair{scrollIndicator_, "SCRL"}}) {
        // Room for the text whether it is shown or not, so the panes do not jump. They are hidden
        // where the keyboard's lights cannot be read, instead of taking the messages' room.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 8);
        label->setAlignment(Qt::AlignCenter);
        label->setVisible(false);
        bar->addPermanentWidget(label);
    }
    // The idle text: whenever a prompt or message goes away, "Ready" takes its place.
    connect(bar, &QStatusBar::messageChanged, bar, [bar](const QString& text) {
        if (text.isEmpty())
            bar->showMessage("Ready");
    });
    bar->showMessage("Ready");

    QAction* toggle = actions_.at(ID_VIEW_STATUS_BAR);
    toggle->setCheckable(true);
    toggle->setChecked(true);
    connect(toggle, &QAction::toggled, bar, &QWidget::setVisible);

    recordingInfo_ = new QLabel(this);
    recordingInfo_->setObjectName("recordingInfo");
    bar->insertPermanentWidget(0, recordingInfo_);
    connect(&recordingTimer_, &QTimer::timeout, this, &CMainFrame::UpdateRecordingInfo);

    connect(&lockTimer_, &QTimer::timeout, this, &CMainFrame::UpdateLockIndicators);
    lockTimer_.start(250);
    UpdateLockIndicators();
}

void CMainFrame::UpdateLockIndicators() {
    CTessaplumeView::LockKeys keys;
    const bool known = view_ != nullptr && view_->ReadLockKeys(keys);
    for (QLabel* label : {capsIndicator_, numIndicator_, scrollIndicator_})
        label->setVisible(known);
    capsIndicator_->setText(known && keys.caps ? "CAP" : "");
    numIndicator_->setText(known && keys.num ? "NUM" : "");
    scrollIndicator_->setText(known && keys.scroll ? "SCRL" : "");
}

void CMainFrame::OnRecordingChanged(bool recording) {
    OnUpdateFrameTitle();
    // The tool-bar button stays pressed while recording, however the recording was started
    // or ended.
    actions_.at(ID_CAPTURE_STARTSTOP)->setChecked(recording);
    // The still picture would cover the screen that is being recorded.
    actions_.at(ID_SELECT_AREA)->setEnabled(!recording);
    if (recording) {
        recordingTimer_.start(500);
        UpdateRecordingInfo();
    } else {
        recordingTimer_.stop();
        recordingInfo_->clear();
    }
}

void CMainFrame::UpdateRecordingInfo() {
    // The session looks at the disk now and then; a low one is shown and the recording goes on.
    recordingInfo_->setText(QString::fromStdString(RecordingStatusText(document_->Session().Progress())));
}

void CMainFrame::OnUpdateFrameTitle() {
    const bool recording = document_ != nullptr && document_->IsRecording();
    setWindowTitle(QString("Tessaplume ") + (recording ? "<active>" : "<inactive>"));
}

void CMainFrame::SetMessageText(const QString& text) {
    statusBar()->showMessage(text);
}

QAction* CMainFrame::Action(int commandId) const {
    auto it = actions_.find(commandId);
    return it != actions_.end() ? it->second : nullptr;
}
