#include "app/CTessaplumeApp.h"

#include <QFile>
#include <QIcon>

#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/ProfileStore.h"
#include "app/VersionText.h"
#include "capture/CaptureRect.h"
#include "capture/ui/CTessaplumeView.h"
#include "imagefile/PictureStatus.h"

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

CTessaplumeApp& TheApp() {
    return *static_cast<CTessaplumeApp*>(QCoreApplication::instance());
}

CTessaplumeApp::CTessaplumeApp(int& argc, char** argv) : QApplication(argc, argv) {
    // The resources live in a static library; this keeps them in the program.
    Q_INIT_RESOURCE(tessaplume);
    setOrganizationName("Velmorant");
    setApplicationName("Tessaplume");
    // The installed desktop entry's id; it becomes the Wayland app id, so docks and task
    // switchers group the window with the entry and show its icon.
    setDesktopFileName("org.velmorant.Tessaplume");
    setWindowIcon(QIcon(":/icons/tessaplume.png"));
    // The PNG library's warnings belong in the status bar.
    SetPictureStatusHook([](const std::string& text) {
        QString line = Q(text);
        while (line.endsWith('\n'))
            line.chop(1);
        ShowStatusMessage(line);
    });
}

CTessaplumeApp::~CTessaplumeApp() {
    SetPictureStatusHook({});
    CloseMainFrame();
}

bool CTessaplumeApp::InitInstance(std::unique_ptr<GrabSource> grabSource) {
    CloseMainFrame();
    LoadSettings();
    BuildVersionText(VersionText, ProgramFileVersion());
    FrameCounter = 0;
    mainFrame_ = CMainFrame::Create(std::move(grabSource));
    if (!mainFrame_)
        return false;
    mainFrame_->GetView()->OnInitialUpdate();
    mainFrame_->show();
    mainFrame_->OnUpdateFrameTitle();
    return true;
}

void CTessaplumeApp::CloseMainFrame() {
    mainFrame_.reset();
}

void CTessaplumeApp::LoadSettings() {
    OutputFolder = GetProfileString("OutputFolder", Q(DefaultOutputFolder())).toStdString();
    BaseFileName = GetProfileString("BaseFileName", kDefaultBaseFileName).toStdString();
    Delay = GetProfileInt("Delay", kDefaultDelay);
    SaveFileType = GetProfileInt("SaveFileType", kDefaultSaveFileType);
    JpegQuality = GetProfileInt("JpegQuality", kDefaultJpegQuality);
    CaptureIfDifferent = GetProfileInt("CaptureIfDifferent", kDefaultCaptureIfDifferent);
    Transpose = GetProfileInt("Transpose", kDefaultTranspose);
}

void CTessaplumeApp::SaveSettings() {
    WriteProfileString("OutputFolder", Q(OutputFolder));
    WriteProfileString("BaseFileName", Q(BaseFileName));
    WriteProfileInt("Delay", Delay);
    WriteProfileInt("SaveFileType", SaveFileType);
    WriteProfileInt("JpegQuality", JpegQuality);
    WriteProfileInt("CaptureIfDifferent", CaptureIfDifferent);
    WriteProfileInt("Transpose", Transpose);
}

void CTessaplumeApp::LoadCaptureRect(CTessaplumeView& view) {
    ParseCaptureRect(GetProfileString("CaptRect", kDefaultCaptRect).toStdString(), view.CaptureRect);
}

void CTessaplumeApp::SaveCaptureRect(const CTessaplumeView& view) {
    WriteProfileString("CaptRect", Q(FormatCaptureRect(view.CaptureRect)));
}

QByteArray CTessaplumeApp::LoadTextResource(int number) {
    QFile file(QString(":/text/%1.txt").arg(number));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void CTessaplumeApp::OnAppAbout() {
    CAboutDlg dialog(mainFrame_.get());
    dialog.exec();
}
