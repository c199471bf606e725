/*
 * Sorts build-list lines by their first character and splits picture and command lines into their
 * parts.
 */
#include "avibuild/ListLine.h"

#include "avibuild/ListText.h"

ListLineKind ClassifyListLine(std::string_view line) {
    if (line.empty())
        return ListLineKind::Empty;
    if (line[0] == ';')
        return ListLineKind::Comment;
    if (line[0] == '>')
        return ListLineKind::Command;
    return ListLineKind::Picture;
}

PictureLine ParsePictureLine(std::string_view line) {
    PictureLine picture;
    // The last '*' is used, so "a*b*3" gives the name "a*b" and 3 copies; "p.jpg*x" reads 0 and
    // becomes 1.
    const std::size_t star = line.rfind('*');
    if (star == std::string_view::npos) {
        picture.name = std::string(line);
        return picture;
    }
    picture.repeat = ReadListNumber(line.substr(star + 1));
    if (picture.repeat < 1)
        picture.repeat = 1;
    std::string_view name = line.substr(0, star);
    while (!name.empty() && (name.back() == ' ' || (name.back() >= '\t' && name.back() <= '\r')))
        name.remove_suffix(1);
    picture.name = std::string(name);
    return picture;
}

bool SplitCommandLine(std::string_view line, CommandLine& command) {
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] != '>' || equals == std::string_view::npos)
        return false;
    // The first '=' cannot be at index 0, which holds '>', so the length is never negative; ">=x"
    // gives an empty word.
    command.word.assign(line.substr(1, equals - 1));
    // Only ASCII letters are lowered.
    for (char& c : command.word) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    command.argument = line.substr(equals + 1);
    return true;
}
