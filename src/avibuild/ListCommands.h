#pragma once
// The commands of the list-file language: lines of the form ">word=argument".

#include <string>
#include <string_view>

#include "avibuild/ListState.h"
#include "image/FrameOps.h"

// The arguments of ">transition=A|B|effect|count[|windowA[|windowB]]".
struct TransitionArgs {
    std::string pictureA;
    std::string pictureB;
    std::string effect;
    int count = 0;
    std::string windowA; // empty: the picture is used whole
    std::string windowB;
};
// False when the line asks for nothing: fewer than three fields or a count below 1.
bool ParseTransitionArgs(std::string_view argument, TransitionArgs& args);

// A transition's window text "x,y,w,d": up to four numbers read as ReadListNumber reads them,
// separated by commas (a run of commas counts as one); a missing field is 0.
StereoWindow ParseStereoWindow(std::string_view text);

// The arguments of ">kbe=picture|x1,y1,w1,d1,r1|x2,y2,w2,d2,r2|count": the window's left
// column x, top row y, width w and the right eye's extra shift d at the first and the last
// step, and r, the copies written of the first and the last frame.
struct PanZoomArgs {
    std::string picture;
    int x1 = 0, y1 = 0, w1 = 0, d1 = 0, r1 = 0;
    int x2 = 0, y2 = 0, w2 = 0, d2 = 0, r2 = 0;
    int count = 0;
};
// False when a field or one of the ten numbers is missing, or the count is below 1.
bool ParsePanZoomArgs(std::string_view argument, PanZoomArgs& args);

// The commands that write frames by themselves. The build engine implements them; code that
// only follows the state of a list (the read-ahead) passes none.
class ListSequences {
  public:
    virtual ~ListSequences() = default;
    virtual void Transition(const TransitionArgs& args, const ListState& state) = 0;
    virtual void PanZoom(const PanZoomArgs& args, const ListState& state) = 0;
};

// Interprets one command line: finds its word in the command table and applies it to `state`,
// or hands a sequence command to `sequences` (skipped when null). Lines without "=" and words
// that name no command change nothing.
void RunListCommand(std::string_view line, ListState& state, ListSequences* sequences);
