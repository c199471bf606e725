#pragma once
// The shape of one line of a build list. The first character alone decides what a line is;
// nothing is trimmed, so a line that starts with a blank names a picture.

#include <string>
#include <string_view>

enum class ListLineKind {
    Empty,   // skipped
    Comment, // starts with ';', skipped
    Command, // starts with '>', handed to the command table
    Picture, // anything else: a picture name with an optional repeat count
};

ListLineKind ClassifyListLine(std::string_view line);

// "name" or "name*count". The count is the text after the LAST '*', read as a list number,
// with values below 1 counting as 1; the name is the text before it with trailing white space
// removed. Without '*' the whole line, untrimmed, is the name and the count is 1.
struct PictureLine {
    std::string name;
    int repeat = 1;
};
PictureLine ParsePictureLine(std::string_view line);

// ">word=argument". The word is the text between '>' and the first '=', in lower case; the
// argument is everything after that '=' (it may hold further '='), case kept. Blanks are part
// of both. False for a line without '='.
struct CommandLine {
    std::string word;
    std::string_view argument;
};
bool SplitCommandLine(std::string_view line, CommandLine& command);
