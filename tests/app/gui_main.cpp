// The GUI tests run inside one application object, on Qt's offscreen platform unless told otherwise, with a
// private settings folder so that no user's settings are read or changed.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

#include "app/CTessaplumeApp.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // TESSAPLUME_TEST_PLATFORM runs the same tests as a client of a real desktop (tests that
    // check what differs there are started that way inside a headless sway session).
    const char* platform = std::getenv("TESSAPLUME_TEST_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform != nullptr ? platform : "offscreen");
#ifdef TESSAPLUME_TEST_SCALE_FACTOR
    qputenv("QT_SCALE_FACTOR", TESSAPLUME_TEST_SCALE_FACTOR);
#endif
    QTemporaryDir config;
    if (!config.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("HOME", QFile::encodeName(config.path()));
    CTessaplumeApp app(argc, argv);
    return RUN_ALL_TESTS();
}
