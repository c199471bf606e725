#pragma once
// The program's commands: identifier, menu text, key, status-bar prompt and tool tip. The menu,
// the tool bar and the accelerators are all built from this one table.

#include <span>

enum CommandId : int {
    ID_MOVE_LEFT = 1000,
    ID_MOVE_RIGHT = 1001,
    ID_MOVE_UP = 32772,
    ID_MOVE_DOWN = 32773,
    ID_CAPTURE_STARTSTOP = 32774,
    ID_SETUP = 32775,
    ID_BUILD_AVI = 32776,
    ID_SELECT_AREA = 32777,
    ID_EXPORT_RECORDING = 32778,
    ID_FILE_SAVE_AS = 57604,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

struct Command {
    int id;
    const char* menuText; // null: on no menu
    const char* shortcut; // QKeySequence text, null: none
    const char* prompt;   // status-bar prompt
    const char* toolTip;
};

std::span<const Command> Commands();
const Command* FindCommand(int id);

// Tool-bar order; 0 is a separator.
std::span<const int> ToolBarLayout();

struct MenuLayout {
    const char* title;
    std::span<const int> items; // 0 is a separator
};
std::span<const MenuLayout> MenuBarLayout();
