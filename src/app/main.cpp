// The Tessaplume desktop program.

#include <cstdio>

#include "app/CTessaplumeApp.h"
#include "app/StartOptions.h"

int main(int argc, char** argv) {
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
    if (options.help) {
        std::fputs(StartOptionsUsage(), stdout);
        return 0;
    }
    if (!app.InitInstance(nullptr, options))
        return 0;
    return app.exec();
}
