// The Tessaplume desktop program.

#include "app/CTessaplumeApp.h"

int main(int argc, char** argv) {
    CTessaplumeApp app(argc, argv);
    if (!app.InitInstance())
        return 0;
    return app.exec();
}
