#pragma once
// What the build engine needs from whoever runs it: the Build AVI dialog (Qt) or the
// command-line builder. The engine itself shows nothing and never touches Qt; every visible
// effect of a build goes through this interface, on the thread that called BuildEngine::Run.

#include <string>

class CompressionChooser;
class DibHandle;

// The icon and buttons of a question box; the texts and captions come from the engine.
enum class BuildIcon { Warning, Error };
enum class BuildButtons { Ok, OkCancel };
enum class BuildAnswer { Ok, Cancel };

struct BuildQuestion {
    std::string text;    // e.g. "Cannot open file. Aborting..."
    std::string caption; // "Error!" or "Warning!"
    BuildIcon icon = BuildIcon::Error;
    BuildButtons buttons = BuildButtons::Ok;
    std::string path; // the file the question is about, when there is one (not in the text)
};

class BuildHost {
  public:
    virtual ~BuildHost() = default;

    // The frame list. The engine takes the count once when the build starts and then reads the
    // lines by index; LineAt gives false for a line that no longer exists (the list may be edited
    // while a build runs), which the engine treats as an empty line.
    virtual int LineCount() = 0;
    virtual bool LineAt(int index, std::string& text) = 0;

    // Deselects line index - 1 (every line for index 0) and selects line `index`.
    virtual void SelectLine(int index) = 0;

    // The picture the preview draws, or nullptr for none. The engine keeps the picture alive
    // until it calls ShowPreview again (with another picture or nullptr), so the host may keep
    // the pointer and draw from it whenever it repaints. The host should schedule a repaint
    // (with erasing) and leave the drawing to its next PumpEvents.
    virtual void ShowPreview(const DibHandle* picture) = 0;
    // False for a host that never draws what ShowPreview hands it (the command line): the engine
    // then makes no drawable copy of a frame it holds in another form (image/J420Frame.h).
    virtual bool DrawsPreviews() const { return true; }

    // The counter label: "Frame #%d" with the frames written so far.
    virtual void SetCounterText(const std::string& text) = 0;

    // A modal question box. With BuildButtons::Ok the answer is ignored.
    virtual BuildAnswer Ask(const BuildQuestion& question) = 0;

    // Handles the events that are already pending, without waiting (repaints, the Stop button,
    // the close box). A Stop reaches the engine through BuildEngine::RequestStop.
    virtual void PumpEvents() = 0;

    // Diagnostic lines meant for a developer only, such as "Wrong size\n".
    virtual void DebugOutput(const std::string& text) = 0;

    // Picks the compressor when the first frame is ready (the dialog's compression dialog, the
    // command line's flags). Null means uncompressed frames ("raw") without asking.
    virtual CompressionChooser* Compression() = 0;

    // Called when the line loop starts (the close button becomes "Stop", Start is disabled) and
    // when the build ends, whichever way (the close button reads "Clos&e" again, Start enabled).
    virtual void BuildRunning(bool running) = 0;

    // A warning of the reader of the picture at `path`, which was read all the same: damage it
    // passed over, such as "libpng warning: gAMA: CRC error\n" (the text ends in a newline).
    // The desktop program shows it in the main window's status bar. Optional.
    virtual void PictureWarning(const std::string& path, const std::string& text) {
        (void)path;
        (void)text;
    }

    // Progress for hosts that show it (line `index` of `count` is being processed). Optional.
    virtual void LineStarted(int index, int count) {
        (void)index;
        (void)count;
    }
};
