#include "avibuild/ui/BuildAviSettings.h"

#include <QSettings>

#include "capture/CaptureSettings.h"

namespace {

// Opens the store positioned in the group every value of the program lives in.
class SettingsGroup {
public:
    SettingsGroup() : settings_("Velmorant", "Tessaplume") { settings_.beginGroup("Settings"); }
    QSettings* operator->() { return &settings_; }

private:
    QSettings settings_;
};

// A value read back as text. The store reads an unquoted value holding commas as a list; such a
// value is joined back into the text it was written as.
QString ReadText(SettingsGroup& group, const char* key, const QString& fallback) {
    if (!group->contains(key))
        return fallback;
    QVariant value = group->value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(", ");
    return value.toString();
}

int ReadInt(SettingsGroup& group, const char* key, int fallback) {
    if (!group->contains(key))
        return fallback;
    bool ok = false;
    int value = group->value(key).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

BuildAviSettings LoadBuildAviSettings() {
    SettingsGroup group;
    BuildAviSettings settings;
    settings.outputFile =
        ReadText(group, "OutputFile", QString::fromStdString(DefaultOutputFolder()) + "Tessaplume.avi");
    settings.frameRate = ReadInt(group, "FrameRate", kDefaultFrameRate);
    return settings;
}

void SaveBuildAviSettings(const BuildAviSettings& settings) {
    SettingsGroup group;
    group->setValue("OutputFile", settings.outputFile);
    group->setValue("FrameRate", settings.frameRate);
}

QString LoadCaptureOutputFolder() {
    SettingsGroup group;
    return ReadText(group, "OutputFolder", QString::fromStdString(DefaultOutputFolder()));
}

CompressionOptions LoadLastCompression() {
    SettingsGroup group;
    QString text = ReadText(group, "Compression", QString());
    std::optional<CompressionOptions> options = CompressionOptionsFromString(text.toStdString());
    return options ? *options : CompressionOptions{};
}

void SaveLastCompression(const CompressionOptions& options) {
    SettingsGroup group;
    group->setValue("Compression", QString::fromStdString(CompressionOptionsToString(options)));
}
