#pragma once
// Making sure the folder of the output file exists before the AVI file is created.

#include <string>

// True for an existing folder. An empty text is the current folder, which always exists.
bool FolderExists(const std::string& path);

// Creates the folder part of `filePath` (the text before its last '/') one level at a time.
// True when the folder exists afterwards. A path without '/' lives in the current folder and
// needs nothing; "/name" lives in the root. When a level cannot be made, `systemError` (when
// given) receives the system's error number of that failure, for the message to give its reason.
bool PrepareOutputFolder(const std::string& filePath, int* systemError = nullptr);
