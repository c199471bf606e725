#pragma once
// The main of every GUI test program: the tests run inside one application object of type App,
// on Qt's offscreen platform unless told otherwise, with a private settings folder and home so
// that no user's settings are read or changed.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

template <typename App> int RunGuiTests(int argc, char** argv) {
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
    App app(argc, argv);
    return RUN_ALL_TESTS();
}
