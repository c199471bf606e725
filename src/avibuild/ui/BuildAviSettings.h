#pragma once
// What the Build AVI dialog opens with. Whoever opens the dialog hands these in (the desktop
// program reads them from its settings store); the dialog reports what the user confirms by its
// signals and keeps nothing itself.

#include <QString>

#include "avibuild/CompressionOptions.h"

constexpr int kDefaultFrameRate = 3;

struct BuildAviSettings {
    QString outputFile;                // the output-file field
    int frameRate = kDefaultFrameRate; // the frame-rate field
    // The folder the capture side records into: where "Add folder..." starts.
    QString captureOutputFolder;
    // The compression dialog's last confirmed choice, which it opens with.
    CompressionOptions compression;
};
