/*
 * Looks through the pictures a list would read for one that is the same file as the output,
 * without reading any picture. Each line from the host is classified: a command line runs through
 * RunListCommand with a SequencePictures collector, which records the pictures of transitions and
 * pan-zooms instead of loading them, and a picture line gives its name directly. After each line
 * the collected names are compared with the output and then cleared. The first match in line order
 * is returned.
 */
#include "avibuild/OutputAmongInputs.h"

#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "avibuild/BuildHost.h"
#include "avibuild/ListCommands.h"
#include "avibuild/ListLine.h"

namespace {

// Collects the pictures the sequence commands would read, without reading them.
class SequencePictures : public ListSequences {
  public:
    void Transition(const TransitionArgs& args, const ListState& state) override {
        names.push_back(Completed(args.pictureA, state));
        names.push_back(Completed(args.pictureB, state));
    }
    void PanZoom(const PanZoomArgs& args, const ListState& state) override {
        names.push_back(Completed(args.picture, state));
    }
    static std::string Completed(const std::string& name, const ListState& state) {
        // A name starting with '/' is kept as it is; any other, even an empty one, is appended to
        // the folder text with no separator added, so folder "pics/" and "a.png" give
        // "pics/a.png".
        return !name.empty() && name[0] == '/' ? name : state.preparation.folder + name;
    }
    std::vector<std::string> names;
};

} // namespace

bool SameFile(const std::string& a, const std::string& b) {
    struct stat infoA {};
    struct stat infoB {};
    // Device and inode match hard links and different spellings of one path, but only when both
    // files exist, which an output not yet written does not.
    if (::stat(a.c_str(), &infoA) == 0 && ::stat(b.c_str(), &infoB) == 0)
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    std::error_code error;
    // weakly_canonical resolves the part of the path that exists and keeps the rest as written. If
    // either conversion fails, the plain texts are compared.
    const std::filesystem::path fullA =
        std::filesystem::weakly_canonical(std::filesystem::absolute(a), error);
    if (error)
        return a == b;
    const std::filesystem::path fullB =
        std::filesystem::weakly_canonical(std::filesystem::absolute(b), error);
    if (error)
        return a == b;
    return fullA == fullB;
}

std::string FindOutputAmongPictures(const std::string& output, BuildHost& host,
                                    const std::atomic<bool>* stop) {
    ListState state;
    SequencePictures sequences;
    const int count = host.LineCount();
    // The loop also ends once state.stopRequested is set, so pictures after that line are not
    // looked at.
    for (int index = 0; index < count && !state.stopRequested; ++index) {
        if (stop != nullptr && *stop)
            return {};
        std::string text;
        if (!host.LineAt(index, text))
            continue;
        switch (ClassifyListLine(text)) {
        case ListLineKind::Command:
            RunListCommand(text, state, &sequences);
            break;
        case ListLineKind::Picture:
            sequences.names.push_back(SequencePictures::Completed(ParsePictureLine(text).name, state));
            break;
        default:
            break;
        }
        // Checking after every line returns the first matching picture in line order. Clearing
        // below keeps each name from being compared twice.
        for (const std::string& name : sequences.names) {
            if (SameFile(name, output))
                return name;
        }
        sequences.names.clear();
    }
    return {};
}
