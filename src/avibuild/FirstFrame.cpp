#include "avibuild/FirstFrame.h"

#include <string>
#include <sys/stat.h>

#include "avibuild/ListCommands.h"
#include "avibuild/ListLine.h"
#include "avibuild/PictureReadAhead.h"
#include "image/Dib.h"

namespace {

// Notes that a command writing frames of its own came before any picture line.
class SequenceSeen : public ListSequences {
  public:
    void Transition(const TransitionArgs&, const ListState&) override { seen = true; }
    void PanZoom(const PanZoomArgs&, const ListState&) override { seen = true; }
    bool seen = false;
};

// The picture line's picture, prepared. Only a plain file is read ahead of the build: a pipe in
// place of a picture could keep the read waiting, and what it gave would be gone for the build.
DibHandle ReadFirstPicture(const PictureLine& line, const PicturePreparation& preparation) {
    std::string path = line.name;
    if (!path.starts_with('/'))
        path.insert(0, preparation.folder);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    return ReadPreparedPicture(line.name, preparation, kMaxPictureBytes, nullptr).value_or({});
}

} // namespace

DibHandle FirstFrameOfList(BuildHost& host) {
    ListState state;
    SequenceSeen sequences;
    const int count = host.LineCount();
    for (int index = 0; index < count && !state.stopRequested; ++index) {
        std::string text;
        if (!host.LineAt(index, text))
            continue;
        switch (ClassifyListLine(text)) {
        case ListLineKind::Empty:
        case ListLineKind::Comment:
            break;
        case ListLineKind::Command:
            RunListCommand(text, state, &sequences);
            if (sequences.seen) {
                // Its frames have the list's frame size, unless a stereo conversion changes it.
                const PicturePreparation& p = state.preparation;
                if (p.targetWidth <= 0 || p.targetHeight <= 0 || p.convertMode != kConvertNone)
                    return {};
                return DibCreate(p.targetWidth, p.targetHeight, 24);
            }
            break;
        case ListLineKind::Picture:
            return ReadFirstPicture(ParsePictureLine(text), state.preparation);
        }
    }
    return {};
}
