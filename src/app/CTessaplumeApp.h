#pragma once
// The application object: start-up, and the capture settings record it owns and hands to every
// part that reads it (the view, the document, the Setup dialog).

#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>
#include <QStringList>
#include <memory>
#include <string>

#include "app/StartOptions.h"
#include "capture/CaptureSettings.h"
#include "capture/GrabSource.h"

class CMainFrame;
class CTessaplumeView;

class CTessaplumeApp : public QApplication {
    Q_OBJECT
  public:
    CTessaplumeApp(int& argc, char** argv);
    ~CTessaplumeApp() override;

    // Loads the settings, builds the version text and opens the main window with its view.
    // `grabSource` is the screen to record; null opens the one the session offers (or the
    // stored CaptureBackend names). False when the main window cannot be made.
    bool InitInstance(std::unique_ptr<GrabSource> grabSource = nullptr, const StartOptions& options = {});
    // Closes and destroys the main window (the end of a run; tests start again with InitInstance).
    void CloseMainFrame();
    CMainFrame* MainFrame() const { return mainFrame_.get(); }

    // The capture settings in force: as loaded, then as the Setup dialog last confirmed them.
    CaptureSettings& Settings() { return settings_; }
    const CaptureSettings& Settings() const { return settings_; }

    // Reads the settings. A value that this program cannot use keeps its default, and the
    // settings file that cannot be read at all gives the defaults; SettingsProblems then says
    // which (the values whose odd numbers have a meaning of their own, such as a SaveFileType
    // that writes nothing or a Delay of 0, are taken as stored).
    void LoadSettings();
    // What the last LoadSettings ignored, one sentence each that names the key (or the file).
    // InitInstance shows them in the status bar and prints them on standard error.
    const QStringList& SettingsProblems() const { return settingsProblems_; }
    // False when the store could not be written; the values stay in the members.
    bool SaveSettings();
    void LoadCaptureRect(CTessaplumeView& view);
    bool SaveCaptureRect(const CTessaplumeView& view);

    // The "TEXT" resource with this number (132 is the credits text); empty when there is none.
    static QByteArray LoadTextResource(int number);

    // Opens the About box modally.
    void OnAppAbout();

    // From now on SIGTERM, SIGINT and SIGHUP end the run as a close would, but first end a
    // running recording, so that its timing file gets its end line and lists every frame that
    // is on disk. The signal is only noted by its handler (a byte into a pipe); the work is done
    // in the event loop. False when the pipe could not be made (the signals then kill as before).
    bool CatchQuitSignals();
    // The signal that ended the event loop, or 0. The caller re-raises it once the application
    // is gone, so that the parent sees the program ended by that signal.
    int QuitSignal() const { return quitSignal_; }

    std::string VersionText;

  private:
    void OnQuitSignal();

    // Declared before the main window, which reads it until it is gone.
    CaptureSettings settings_;
    std::unique_ptr<CMainFrame> mainFrame_;
    QStringList settingsProblems_;
    std::unique_ptr<QSocketNotifier> quitNotifier_;
    int quitSignal_ = 0;
};

// The one application object.
CTessaplumeApp& TheApp();
