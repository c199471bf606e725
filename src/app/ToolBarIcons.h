#pragma once
// The tool-bar pictures, 16 x 16, painted when the program starts.

#include <QIcon>

// The picture for a tool-bar command; a null icon for other commands.
QIcon ToolBarIcon(int commandId);
