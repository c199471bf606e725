#pragma once
// Making sure the folder of the output file exists before the AVI file is created.

#include <string>

// True for an existing folder. An empty text is the current folder, which always exists.
bool FolderExists(const std::string& path);

// Creates the folder part of `filePath` (the text before its last '/') one level at a time.
// True when the folder exists afterwards. A path without '/' lives in the current folder and
// needs nothing; "/name" lives in the root.
bool PrepareOutputFolder(const std::string& filePath);
