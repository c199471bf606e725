/*
 * Holds every command as one constant table of id, texts and shortcut, and gives the order in
 * which the tool bar and the four menus list them by id. Callers walk Commands or use FindCommand
 * to turn a layout id into its table entry.
 */
#include "app/Commands.h"

namespace {

// The four move commands have no menu text and are in no menu layout; they appear only on the tool
// bar.
constexpr Command kCommands[] = {
    {ID_MOVE_LEFT, nullptr, "Ctrl+Left", "Move capture toward the left", "Move left"},
    {ID_MOVE_RIGHT, nullptr, "Ctrl+Right", "Move capture toward the right", "Move right"},
    {ID_MOVE_UP, nullptr, "Ctrl+Up", "Move capture up", "Move up"},
    {ID_MOVE_DOWN, nullptr, "Ctrl+Down", "Move capture down", "Move down"},
    {ID_CAPTURE_STARTSTOP, "S&tart / stop capture", nullptr, "Start or stop saving frames", "Start / stop"},
    {ID_SETUP, "&Setup...", nullptr, "Setup", "Setup"},
    {ID_BUILD_AVI, "&Build an AVI file...", nullptr, "Build an AVI file from a set of pictures",
     "Build avi file"},
    {ID_EXPORT_RECORDING, "&Export recording...", nullptr,
     "Make an MP4, WebM, MKV or GIF clip of a recording, with its real timing", "Export recording"},
    {ID_SELECT_AREA, "Select &area", "Ctrl+A", "Draw the area to capture on a still picture of the screen",
     "Select area"},
    {ID_FILE_SAVE_AS, "Save frame &As...", "Ctrl+S", "Save the current capture in a file", "Save frame as"},
    {ID_APP_EXIT, "E&xit", nullptr, "Quit the application", "Exit"},
    {ID_EDIT_UNDO, "&Undo\tCtrl+Z", nullptr, "Undo the last action", "Undo"},
    {ID_EDIT_CUT, "Cu&t\tCtrl+X", nullptr, "Cut the selection and put it on the clipboard", "Cut"},
    {ID_EDIT_COPY, "&Copy\tCtrl+C", nullptr, "Copy the selection and put it on the clipboard", "Copy"},
    {ID_EDIT_PASTE, "&Paste\tCtrl+V", nullptr, "Insert the clipboard contents", "Paste"},
    {ID_VIEW_TOOLBAR, "&Toolbar", nullptr, "Show or hide the toolbar", "Toggle toolbar"},
    {ID_VIEW_STATUS_BAR, "&Status Bar", nullptr, "Show or hide the status bar", "Toggle status bar"},
    {ID_APP_ABOUT, "&About Tessaplume...", nullptr,
     "Display program information, version number and copyright", "About"},
};

// The 0 entries fall between groups and split the bar into four: start/stop; the dialogs and copy;
// the area and move commands; About.
constexpr int kToolBar[] = {ID_CAPTURE_STARTSTOP, 0,          ID_SETUP,       ID_BUILD_AVI,
                            ID_EDIT_COPY,         0,          ID_SELECT_AREA, ID_MOVE_LEFT,
                            ID_MOVE_RIGHT,        ID_MOVE_UP, ID_MOVE_DOWN,   0,
                            ID_APP_ABOUT};

constexpr int kFileMenu[] = {
    ID_CAPTURE_STARTSTOP, ID_BUILD_AVI, ID_EXPORT_RECORDING, ID_FILE_SAVE_AS, 0, ID_SETUP, 0, ID_APP_EXIT};
constexpr int kEditMenu[] = {ID_EDIT_UNDO, 0, ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_PASTE};
constexpr int kViewMenu[] = {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, 0, ID_SELECT_AREA};
constexpr int kHelpMenu[] = {ID_APP_ABOUT};

// Menus in menu bar order, each listing its command ids in the order given by its array.
constexpr MenuLayout kMenus[] = {
    {"&File", kFileMenu},
    {"&Edit", kEditMenu},
    {"&View", kViewMenu},
    {"&Help", kHelpMenu},
};

} // namespace

// These spans view namespace-scope constexpr arrays, which have static storage, so the views stay
// valid for the whole run.
std::span<const Command> Commands() {
    return kCommands;
}

// A linear search over the 18 entries. The first entry with the id wins, and an id that is not in
// the table gives null.
const Command* FindCommand(int id) {
    for (const Command& c : kCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

std::span<const int> ToolBarLayout() {
    return kToolBar;
}
std::span<const MenuLayout> MenuBarLayout() {
    return kMenus;
}
