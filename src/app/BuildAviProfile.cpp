/*
 * Loads the Build AVI dialog's values from the profile store and adds the capture folder now in
 * force. The two save functions write back the fields and the compression the dialog confirms.
 */
#include "app/BuildAviProfile.h"

#include <optional>

#include "app/ProfileStore.h"

BuildAviSettings LoadBuildAviSettings(const CaptureSettings& capture) {
    BuildAviSettings settings;
    settings.outputFile =
        GetProfileString("OutputFile", QString::fromStdString(DefaultOutputFolder()) + "Tessaplume.avi");
    settings.frameRate = GetProfileInt("FrameRate", kDefaultFrameRate);
    settings.captureOutputFolder = QString::fromStdString(capture.OutputFolder);
    std::optional<CompressionOptions> compression =
        CompressionOptionsFromString(GetProfileString("Compression", QString()).toStdString());
    // An empty or unparsable Compression string leaves the compression at its BuildAviSettings
    // default.
    if (compression)
        settings.compression = *compression;
    return settings;
}

void SaveBuildAviFields(const QString& outputFile, int frameRate) {
    WriteProfileString("OutputFile", outputFile);
    WriteProfileInt("FrameRate", frameRate);
}

void SaveLastCompression(const CompressionOptions& options) {
    WriteProfileString("Compression", QString::fromStdString(CompressionOptionsToString(options)));
}
