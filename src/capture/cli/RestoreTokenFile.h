#pragma once
// Where tessaplume-record keeps the ScreenCast portal's restore token between runs, so that a
// script run on a portal desktop asks the user to pick a monitor only the first time.
//
// The token lives in a file of the recorder's own, not in the desktop program's settings: each
// use of a token makes the portal hand out a new one and forget the old, and the desktop program
// may be running and rewriting its settings at the same time. A file of its own is never touched
// by the desktop program, and scripts that record different monitors can keep a token each
// (--restore-token FILE).
//
// The file holds the token on one line. It is written whole into a new file that then takes the
// old one's place, so a run that is killed never leaves half a token behind.

#include <string>

#include "base/Result.h"

// $XDG_STATE_HOME/tessaplume/record-portal-token, with ~/.local/state for an unset or relative
// XDG_STATE_HOME (as the XDG base directories say); empty when neither that nor HOME is set.
std::string DefaultRestoreTokenPath();

// The token kept in `path`; empty when the file does not exist (no token kept yet) or `path` is
// empty. An Error, with the system's reason, when the file exists but cannot be read.
Result<std::string> ReadRestoreToken(const std::string& path);

// Keeps `token` in `path`, making its folder (readable by the user only) where it is missing.
// Does nothing for an empty path.
Result<void> WriteRestoreToken(const std::string& path, const std::string& token);
