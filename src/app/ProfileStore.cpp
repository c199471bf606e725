#include "app/ProfileStore.h"

#include <QSettings>
#include <QStringList>
#include <climits>

namespace {

struct SettingsGroup {
    QSettings settings{QSettings::NativeFormat, QSettings::UserScope, "Velmorant", "Tessaplume"};
    SettingsGroup() { settings.beginGroup("Settings"); }
};

} // namespace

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
    SettingsGroup store;
    store.settings.setValue(name, value);
    store.settings.sync();
    return store.settings.status() == QSettings::NoError;
}

bool WriteProfileString(const QString& name, const QString& value) {
    SettingsGroup store;
    store.settings.setValue(name, value);
    store.settings.sync();
    return store.settings.status() == QSettings::NoError;
}
