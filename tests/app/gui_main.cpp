// The desktop program's tests run inside its own application object.

#include "app/CTessaplumeApp.h"
#include "support/GuiTestMain.h"

int main(int argc, char** argv) {
    return RunGuiTests<CTessaplumeApp>(argc, argv);
}
