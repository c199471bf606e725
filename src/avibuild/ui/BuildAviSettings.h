#pragma once
// The stored values the Build AVI dialog reads when it opens and writes when Start is pressed,
// in the program's settings store (organisation "Velmorant", application "Tessaplume", group
// "Settings"), and the compression choice its compression dialog remembers.

#include <QString>

#include "avibuild/Compressor.h"

constexpr int kDefaultFrameRate = 3;

struct BuildAviSettings {
    QString outputFile;                // OutputFile; default: the home folder followed by "/Tessaplume.avi"
    int frameRate = kDefaultFrameRate; // FrameRate; default 3
};

BuildAviSettings LoadBuildAviSettings();
void SaveBuildAviSettings(const BuildAviSettings& settings);

// OutputFolder, the folder the capture side records into: where "Add folder..." starts.
QString LoadCaptureOutputFolder();

// The compression dialog's last choice (value "Compression"); the defaults when none is stored
// or the stored text cannot be read.
CompressionOptions LoadLastCompression();
void SaveLastCompression(const CompressionOptions& options);
