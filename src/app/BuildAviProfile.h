#pragma once
// The Build AVI dialog's stored values in the program's settings store: OutputFile, FrameRate
// and Compression. The dialog reads and stores nothing itself; the main window reads these
// before it opens the dialog and stores what the dialog reports back.

#include "avibuild/ui/BuildAviSettings.h"
#include "capture/CaptureSettings.h"

// The stored values, and the capture side's output folder from `capture` (the settings in
// force, which may be newer than the stored ones) as the folder "Add folder..." starts in.
// Absent values give the home folder followed by "/Tessaplume.avi" and 3 frames a second; an
// absent or unreadable compression gives the compression dialog's defaults.
BuildAviSettings LoadBuildAviSettings(const CaptureSettings& capture);
void SaveBuildAviFields(const QString& outputFile, int frameRate);
void SaveLastCompression(const CompressionOptions& options);
