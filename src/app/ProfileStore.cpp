#include "app/ProfileStore.h"

#include <QSettings>
#include <QStringList>

namespace {

struct SettingsGroup {
    QSettings settings{QSettings::NativeFormat, QSettings::UserScope, "Velmorant", "Tessaplume"};
    SettingsGroup() { settings.beginGroup("Settings"); }
};

} // namespace

int GetProfileInt(const QString& name, int fallback) {
    SettingsGroup store;
    const QVariant value = store.settings.value(name);
    bool ok = false;
    const int number = value.toInt(&ok);
    return value.isValid() && ok ? number : fallback;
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

void WriteProfileInt(const QString& name, int value) {
    SettingsGroup store;
    store.settings.setValue(name, value);
}

void WriteProfileString(const QString& name, const QString& value) {
    SettingsGroup store;
    store.settings.setValue(name, value);
}
