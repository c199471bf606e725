#pragma once
// The build engine's questions (an unreadable picture: go on or stop?) as a modal message box,
// for every dialog that runs a build.

#include "avibuild/BuildHost.h"

class QWidget;

// Shows `question` over `parent` and waits for the answer: Cancel when the box was cancelled,
// Ok otherwise (also when it was closed).
BuildAnswer AskInMessageBox(QWidget* parent, const BuildQuestion& question);
