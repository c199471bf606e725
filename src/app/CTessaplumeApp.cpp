#include "app/CTessaplumeApp.h"

#include <QFile>
#include <QIcon>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/CAboutDlg.h"
#include "app/CMainFrame.h"
#include "app/ProfileStore.h"
#include "app/VersionText.h"
#include "capture/CaptureRect.h"
#include "capture/FrameName.h"
#include "capture/GrabSourceFactory.h"
#include "capture/ui/CTessaplumeDoc.h"
#include "capture/ui/CTessaplumeView.h"

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Why a stored file-name pattern cannot name the frames; empty when it can. A pattern without a
// number is kept (every frame then overwrites the one file), but a "%" that starts neither the
// one number conversion nor "%%" is refused: it is a second conversion, one that takes no int
// ("%s"), or a width beyond the limit ("%99999d"), all of which would be copied into the names
// literally instead of numbering them as the user meant.
QString PatternProblem(const std::string& pattern) {
    if (pattern.empty())
        return "it names no file";
    // The pattern's "%" signs are the conversion's one, two for each "%%" and the stray ones;
    // PatternWithoutNumber drops the conversion and keeps one "%" of each "%%" and each stray.
    const auto percents = [](const std::string& text) { return std::count(text.begin(), text.end(), '%'); };
    const long long conversion = PatternHasNumber(pattern) ? 1 : 0;
    const long long stray = 2 * percents(PatternWithoutNumber(pattern)) - percents(pattern) + conversion;
    if (stray > 0)
        return QString("a \"%\" may only start one number conversion, such as %04d, or \"%%\"");
    return {};
}

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe through which a signal handler wakes the event loop: writing one byte is all a
// handler may safely do here.
int quitPipe[2] = {-1, -1};

extern "C" void NoteQuitSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a signal that will end the run; this one adds nothing.
    [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
    errno = savedErrno;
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
}

CTessaplumeApp::~CTessaplumeApp() {
    CloseMainFrame();
}

bool CTessaplumeApp::InitInstance(std::unique_ptr<GrabSource> grabSource, const StartOptions& options) {
    CloseMainFrame();
    LoadSettings();
    BuildVersionText(VersionText, ProgramFileVersion());
    settings_.FrameCounter = 0;
    QString grabProblem;
    if (!grabSource) {
        // The back end the session offers, unless the settings name one; the portal's restore
        // token spares the user the monitor choice at every start.
        GrabSourceRequest request;
        request.backend = CaptureBackendFromName(GetProfileString("CaptureBackend", "auto").toStdString());
        request.restoreToken = GetProfileString("PortalRestoreToken", QString()).toStdString();
        // Off unless set: frames stay as the screen shows them without a pointer.
        request.pointer = GetProfileInt("Pointer", 0) != 0;
        OpenedGrabSource opened = OpenGrabSource(request);
        grabSource = std::move(opened.source);
        grabProblem = Q(opened.error.message);
        if (!opened.restoreToken.empty() && opened.restoreToken != request.restoreToken)
            WriteProfileString("PortalRestoreToken", Q(opened.restoreToken));
    }
    mainFrame_ = CMainFrame::Create(*this, std::move(grabSource), grabProblem);
    if (!mainFrame_)
        return false;
    CTessaplumeView* view = mainFrame_->GetView();
    LoadCaptureRect(*view);
    view->OnInitialUpdate();
    mainFrame_->show();
    mainFrame_->OnUpdateFrameTitle();
    if (!settingsProblems_.isEmpty()) {
        for (const QString& problem : settingsProblems_)
            std::fprintf(stderr, "tessaplume: %s\n", qPrintable(problem));
        ShowStatusMessage(settingsProblems_.join(" "));
    }
    if (options.startRecording)
        view->OnCaptureStartStop();
    return true;
}

void CTessaplumeApp::CloseMainFrame() {
    mainFrame_.reset();
}

void CTessaplumeApp::LoadSettings() {
    settingsProblems_.clear();
    if (const QString problem = ProfileStoreProblem(); !problem.isEmpty())
        settingsProblems_ << "The settings file " + problem +
                                 ". The defaults are in force, and the file is not written.";
    settings_.OutputFolder = GetProfileString("OutputFolder", Q(DefaultOutputFolder())).toStdString();
    settings_.BaseFileName = GetProfileString("BaseFileName", kDefaultBaseFileName).toStdString();
    if (const QString problem = PatternProblem(settings_.BaseFileName); !problem.isEmpty()) {
        settingsProblems_ << QString("BaseFileName \"%1\" is ignored (%2); %3 is used.")
                                 .arg(Q(settings_.BaseFileName), problem, kDefaultBaseFileName);
        settings_.BaseFileName = kDefaultBaseFileName;
    }
    // Read again by InitInstance, where an unknown name gives the automatic choice, which is
    // also the default: only the word is missing.
    const std::string backend = GetProfileString("CaptureBackend", "auto").toStdString();
    if (backend != CaptureBackendName(CaptureBackendFromName(backend)))
        settingsProblems_
            << QString("CaptureBackend \"%1\" is ignored (not auto, x11, portal or wlr); auto is used.")
                   .arg(Q(backend));
    settings_.Delay = GetProfileInt("Delay", kDefaultDelay);
    settings_.SaveFileType = GetProfileInt("SaveFileType", kDefaultSaveFileType);
    settings_.JpegQuality = GetProfileInt("JpegQuality", kDefaultJpegQuality);
    settings_.CaptureIfDifferent = GetProfileInt("CaptureIfDifferent", kDefaultCaptureIfDifferent);
    settings_.Transpose = GetProfileInt("Transpose", kDefaultTranspose);
}

bool CTessaplumeApp::SaveSettings() {
    bool saved = WriteProfileString("OutputFolder", Q(settings_.OutputFolder));
    saved = WriteProfileString("BaseFileName", Q(settings_.BaseFileName)) && saved;
    saved = WriteProfileInt("Delay", settings_.Delay) && saved;
    saved = WriteProfileInt("SaveFileType", settings_.SaveFileType) && saved;
    saved = WriteProfileInt("JpegQuality", settings_.JpegQuality) && saved;
    saved = WriteProfileInt("CaptureIfDifferent", settings_.CaptureIfDifferent) && saved;
    saved = WriteProfileInt("Transpose", settings_.Transpose) && saved;
    return saved;
}

void CTessaplumeApp::LoadCaptureRect(CTessaplumeView& view) {
    ParseCaptureRect(GetProfileString("CaptRect", kDefaultCaptRect).toStdString(), view.CaptureRect);
}

bool CTessaplumeApp::SaveCaptureRect(const CTessaplumeView& view) {
    return WriteProfileString("CaptRect", Q(FormatCaptureRect(view.CaptureRect)));
}

QByteArray CTessaplumeApp::LoadTextResource(int number) {
    QFile file(QString(":/text/%1.txt").arg(number));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool CTessaplumeApp::CatchQuitSignals() {
    if (quitPipe[0] < 0 && ::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    quitNotifier_ = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
    connect(quitNotifier_.get(), &QSocketNotifier::activated, this, &CTessaplumeApp::OnQuitSignal);
    struct sigaction action = {};
    action.sa_handler = NoteQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kQuitSignals)
        sigaction(signalNumber, &action, nullptr);
    return true;
}

void CTessaplumeApp::OnQuitSignal() {
    unsigned char byte = 0;
    if (::read(quitPipe[0], &byte, 1) != 1 || quitSignal_ != 0)
        return;
    quitSignal_ = byte;
    // A second signal while the frames are still being written (a disk that hangs) ends the
    // program at once, as the signal always did.
    for (const int signalNumber : kQuitSignals)
        std::signal(signalNumber, SIG_DFL);
    if (mainFrame_ && mainFrame_->GetDocument())
        mainFrame_->GetDocument()->Session().Stop();
    // exit, not quit: no window may hold the end back with a question.
    exit(0);
}

void CTessaplumeApp::OnAppAbout() {
    CAboutDlg dialog(Q(VersionText), mainFrame_.get());
    dialog.exec();
}
