#include "avibuild/ListCommands.h"

#include <array>

#include "avibuild/ListLine.h"
#include "avibuild/ListText.h"
#include "image/Dib.h"

namespace {

// The frame size of ">resize=WxH": W before the first lower-case 'x', H after it; without 'x'
// the width is 0 and the height is read from the whole argument. A size that is not positive
// in both directions, or whose 32-bit frames would exceed the picture bound, means "no
// resizing", as a missing size does; every reader of the size then sees 0 x 0.
void SetFrameSize(ListState& state, std::string_view argument) {
    int width = 0;
    int height = 0;
    const std::size_t x = argument.find('x');
    if (x == std::string_view::npos) {
        height = ReadListNumber(argument);
    } else {
        width = ReadListNumber(argument.substr(0, x));
        height = ReadListNumber(argument.substr(x + 1));
    }
    if (width <= 0 || height <= 0 || !DibSizeAllowed(width, height, 32)) {
        width = 0;
        height = 0;
    }
    state.preparation.targetWidth = width;
    state.preparation.targetHeight = height;
}

// ">path=folder": later relative names are read from this folder. A "/" is appended unless the
// argument already ends in one, so an empty argument gives the root folder.
void SetFolder(ListState& state, std::string_view argument) {
    state.preparation.folder.assign(argument);
    if (state.preparation.folder.empty() || state.preparation.folder.back() != '/')
        state.preparation.folder += '/';
}

void SetFlip(ListState& state, std::string_view argument) {
    state.preparation.options.flip = ReadListNumber(argument);
}
void SetResizeMode(ListState& state, std::string_view argument) {
    state.preparation.options.resizeMode = ReadListNumber(argument);
}
void SetStereo(ListState& state, std::string_view argument) {
    state.preparation.options.stereo = ReadListNumber(argument) == 1 ? 1 : 0;
}
void SetConvert(ListState& state, std::string_view argument) {
    state.preparation.convertMode = ReadListNumber(argument);
}
void SetTranspose(ListState& state, std::string_view argument) {
    state.preparation.options.transpose = ReadListNumber(argument);
}
// ">align=1": the right eye's view of every later side-by-side picture is aligned to the left
// before anything else is done to it; 0 switches it off again.
void SetAlign(ListState& state, std::string_view argument) {
    state.preparation.align = ReadListNumber(argument) != 0 ? 1 : 0;
}
void SetStop(ListState& state, std::string_view) {
    state.stopRequested = true;
}
void SetMergeWeight(ListState& state, std::string_view argument) {
    state.mergeWeight = ReadListNumber(argument);
}
void SetStereoTransitions(ListState& state, std::string_view argument) {
    state.stereoTransitions = ReadListNumber(argument) != 0;
}

void RunTransition(ListSequences& sequences, const ListState& state, std::string_view argument) {
    TransitionArgs args;
    if (ParseTransitionArgs(argument, args))
        sequences.Transition(args, state);
}
void RunPanZoom(ListSequences& sequences, const ListState& state, std::string_view argument) {
    PanZoomArgs args;
    if (ParsePanZoomArgs(argument, args))
        sequences.PanZoom(args, state);
}

// One command: its word and either the state it sets or the frames it writes.
struct ListCommand {
    std::string_view word;
    void (*setState)(ListState& state, std::string_view argument);
    void (*writeFrames)(ListSequences& sequences, const ListState& state, std::string_view argument);
};

// In the order in which the words are compared.
constexpr std::array<ListCommand, 13> kListCommands{{
    {"path", SetFolder, nullptr},
    {"resize", SetFrameSize, nullptr},
    {"flipv", SetFlip, nullptr},
    {"resizemode", SetResizeMode, nullptr},
    {"stereo", SetStereo, nullptr},
    {"transition", nullptr, RunTransition},
    {"kbe", nullptr, RunPanZoom},
    {"convert", SetConvert, nullptr},
    {"transpose", SetTranspose, nullptr},
    {"stop", SetStop, nullptr},
    {"mergeframes", SetMergeWeight, nullptr},
    {"stereotransition", SetStereoTransitions, nullptr},
    {"align", SetAlign, nullptr},
}};

// Five comma-separated numbers of a kbe group; false when fewer are there.
bool ReadPanZoomGroup(std::string_view group, int& x, int& y, int& w, int& d, int& r) {
    const std::vector<std::string_view> numbers = SplitListFields(group, ",");
    if (numbers.size() < 5)
        return false;
    x = ReadListNumber(numbers[0]);
    y = ReadListNumber(numbers[1]);
    w = ReadListNumber(numbers[2]);
    d = ReadListNumber(numbers[3]);
    r = ReadListNumber(numbers[4]);
    return true;
}

} // namespace

bool ParseTransitionArgs(std::string_view argument, TransitionArgs& args) {
    const std::vector<std::string_view> fields = SplitListFields(argument, "|");
    if (fields.size() < 3)
        return false;
    args.pictureA.assign(fields[0]);
    args.pictureB.assign(fields[1]);
    args.effect.assign(fields[2]);
    args.count = fields.size() > 3 ? ReadListNumber(fields[3]) : 0;
    args.windowA.assign(fields.size() > 4 ? fields[4] : std::string_view());
    args.windowB.assign(fields.size() > 5 ? fields[5] : std::string_view());
    return args.count > 0;
}

StereoWindow ParseStereoWindow(std::string_view text) {
    const std::vector<std::string_view> fields = SplitListFields(text, ",");
    std::array<int, 4> numbers{};
    for (std::size_t i = 0; i < numbers.size() && i < fields.size(); ++i)
        numbers[i] = ReadListNumber(fields[i]);
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

bool ParsePanZoomArgs(std::string_view argument, PanZoomArgs& args) {
    const std::vector<std::string_view> fields = SplitListFields(argument, "|");
    if (fields.size() < 4)
        return false;
    args.picture.assign(fields[0]);
    if (!ReadPanZoomGroup(fields[1], args.x1, args.y1, args.w1, args.d1, args.r1) ||
        !ReadPanZoomGroup(fields[2], args.x2, args.y2, args.w2, args.d2, args.r2))
        return false;
    args.count = ReadListNumber(fields[3]);
    return !args.picture.empty() && args.count > 0;
}

void RunListCommand(std::string_view line, ListState& state, ListSequences* sequences) {
    CommandLine command;
    if (!SplitCommandLine(line, command))
        return;
    for (const ListCommand& entry : kListCommands) {
        if (entry.word != command.word)
            continue;
        if (entry.setState)
            entry.setState(state, command.argument);
        else if (sequences)
            entry.writeFrames(*sequences, state, command.argument);
        return;
    }
}
