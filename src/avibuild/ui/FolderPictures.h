#pragma once
// The pictures of one folder, as "Add folder..." puts them into the frame list.

#include <string>
#include <vector>

// True when the name ends in an extension the picture loader reads: ".bmp", ".jpg", ".jpeg",
// ".jpe", ".jps", ".png" or ".mpo", in any case. The extension is the text from the last "." on.
bool HasFramePictureExtension(const std::string& name);

// The full paths of the folder's picture files in natural name order (see NaturalOrder.h).
// Entries whose names begin with "." and sub-folders are left out, whatever their names. A path
// is the folder, one "/" (not doubled when the folder already ends in one) and the entry's name.
// A folder that cannot be read gives an empty list, as does one without pictures.
std::vector<std::string> ListFolderPictures(const std::string& folder);
