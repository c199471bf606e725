#include "avibuild/ui/BuildAviSettings.h"

#include <QCoreApplication>

#include "app/CTessaplumeApp.h"
#include "app/ProfileStore.h"
#include "capture/CaptureSettings.h"

BuildAviSettings LoadBuildAviSettings() {
    BuildAviSettings settings;
    settings.outputFile =
        GetProfileString("OutputFile", QString::fromStdString(DefaultOutputFolder()) + "Tessaplume.avi");
    settings.frameRate = GetProfileInt("FrameRate", kDefaultFrameRate);
    return settings;
}

void SaveBuildAviSettings(const BuildAviSettings& settings) {
    WriteProfileString("OutputFile", settings.outputFile);
    WriteProfileInt("FrameRate", settings.frameRate);
}

QString LoadCaptureOutputFolder() {
    // The desktop program holds the capture settings as the Setup dialog last confirmed them;
    // without it (a test, another host) the stored value is the same thing.
    if (auto* app = qobject_cast<CTessaplumeApp*>(QCoreApplication::instance()))
        return QString::fromStdString(app->OutputFolder);
    return GetProfileString("OutputFolder", QString::fromStdString(DefaultOutputFolder()));
}

CompressionOptions LoadLastCompression() {
    std::optional<CompressionOptions> options =
        CompressionOptionsFromString(GetProfileString("Compression", QString()).toStdString());
    return options ? *options : CompressionOptions{};
}

void SaveLastCompression(const CompressionOptions& options) {
    WriteProfileString("Compression", QString::fromStdString(CompressionOptionsToString(options)));
}
