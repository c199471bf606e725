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
// settings path that is taken by something else). A settings file that is there but cannot be
// read is never written: writing would replace it, and all the values in it that this run could
// not see, with the few values of this run.
bool WriteProfileInt(const QString& name, int value);
bool WriteProfileString(const QString& name, const QString& value);

// Why the settings file cannot be read ("/home/ana/.config/Velmorant/Tessaplume.conf is a
// folder"); empty when it can, and when there is none yet (a fresh profile, which gives the
// defaults without a word).
QString ProfileStoreProblem();
