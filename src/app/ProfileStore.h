#pragma once
// The per-user settings store: QSettings, organisation "Velmorant", application "Tessaplume",
// native format, user scope, group "Settings" (~/.config/Velmorant/Tessaplume.conf on Linux,
// honouring XDG_CONFIG_HOME). Integers are stored as integers, strings as strings.

#include <QString>

// The stored integer, or `fallback` when the value is absent, not a number or beyond the int range.
int GetProfileInt(const QString& name, int fallback);
// The stored text, or `fallback` when the value is absent. A hand-edited value with commas,
// which the INI format reads as a list, comes back as its items joined by "," (the blanks the
// format trims around each item are lost, which no stored value depends on).
QString GetProfileString(const QString& name, const QString& fallback);
// Both write at once; false when the store could not be written (a read-only folder, a
// settings path that is taken by something else).
bool WriteProfileInt(const QString& name, int value);
bool WriteProfileString(const QString& name, const QString& value);
