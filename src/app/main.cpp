// The Tessaplume desktop program.

#include <csignal>
#include <cstdio>

#include "app/CTessaplumeApp.h"
#include "app/StartOptions.h"

namespace {

// Runs the program; the signal that ended it is left in `quitSignal` (0 for none).
int Run(int argc, char** argv, int& quitSignal) {
    CTessaplumeApp app(argc, argv);
    std::vector<std::string> arguments;
    for (const QString& a : app.arguments().mid(1))
        arguments.push_back(a.toStdString());
    StartOptions options;
    std::string error;
    if (!ParseStartOptions(arguments, options, error)) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), StartOptionsUsage());
        return 2;
    }
    if (options.help || options.version) {
        std::fputs(options.help ? StartOptionsUsage() : StartOptionsVersion().c_str(), stdout);
        return 0;
    }
    // Before the window opens, so that a signal during start-up is noted too and handled as
    // soon as the event loop runs.
    app.CatchQuitSignals();
    if (!app.InitInstance(nullptr, options))
        return 0;
    const int status = app.exec();
    quitSignal = app.QuitSignal();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before the application object exists: making it opens the display, and these
    // answers need none (a terminal without one, a packaging script).
    if (const std::optional<std::string> answer = AnswerWithoutDisplay({argv + 1, argv + argc})) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    int quitSignal = 0;
    const int status = Run(argc, argv, quitSignal);
    if (quitSignal != 0) {
        // Everything is written and the application is gone: end by the same signal, with its
        // default action, so that the parent sees what a program ended by it reports.
        std::signal(quitSignal, SIG_DFL);
        std::raise(quitSignal);
    }
    return status;
}
