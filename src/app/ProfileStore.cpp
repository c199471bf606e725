#include "app/ProfileStore.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <climits>

namespace {

struct SettingsGroup {
    QSettings settings{QSettings::NativeFormat, QSettings::UserScope, "Velmorant", "Tessaplume"};
    SettingsGroup() { settings.beginGroup("Settings"); }
};

// True when writing cannot destroy values that were not read: the file is absent or readable.
bool StoreMayBeWritten() {
    const QFileInfo file(SettingsGroup().settings.fileName());
    return !file.exists() || ProfileStoreProblem().isEmpty();
}

} // namespace

QString ProfileStoreProblem() {
    const QString path = SettingsGroup().settings.fileName();
    const QFileInfo file(path);
    if (!file.exists()) {
        // QSettings treats a folder that is no folder as an empty store.
        const QFileInfo folder(file.absolutePath());
        if (folder.exists() && !folder.isDir())
            return path + " cannot be read: " + folder.filePath() + " is not a folder";
        return {};
    }
    if (file.isDir())
        return path + " is a folder";
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly))
        return path + " cannot be read: " + reader.errorString();
    return {};
}

int GetProfileInt(const QString& name, int fallback) {
    SettingsGroup store;
    const QVariant value = store.settings.value(name);
    // A number beyond the int range is no stored int: read as such it would wrap around
    // (99999999999 became a delay of two weeks).
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return value.isValid() && ok && number >= INT_MIN && number <= INT_MAX ? static_cast<int>(number)
                                                                           : fallback;
}

QString GetProfileString(const QString& name, const QString& fallback) {
    SettingsGroup store;
    const QVariant value = store.settings.value(name);
    if (!value.isValid())
        return fallback;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(",");
    return value.toString();
}

bool WriteProfileInt(const QString& name, int value) {
    if (!StoreMayBeWritten())
        return false;
    SettingsGroup store;
    store.settings.setValue(name, value);
    store.settings.sync();
    return store.settings.status() == QSettings::NoError;
}

bool WriteProfileString(const QString& name, const QString& value) {
    if (!StoreMayBeWritten())
        return false;
    SettingsGroup store;
    store.settings.setValue(name, value);
    store.settings.sync();
    return store.settings.status() == QSettings::NoError;
}
