// The capture view and the Setup dialog need no more than a plain application object: they are
// tested without the desktop program above them.

#include <QApplication>

#include "support/GuiTestMain.h"

int main(int argc, char** argv) {
    return RunGuiTests<QApplication>(argc, argv);
}
