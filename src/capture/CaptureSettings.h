#pragma once
// The capture settings record: what the Setup dialog edits, what the recorder and the capture
// view read. The desktop program keeps one of these (its application object owns it);
// the names are those of the stored values so that reading code matches the settings file.

#include <string>

struct CaptureSettings {
    std::string OutputFolder;
    std::string BaseFileName;
    int Delay = 0;
    // Number the next saved frame receives. Starts at 0 in every run and is never stored.
    int FrameCounter = 0;
    int JpegQuality = 0;
    // 0 BMP, 1 JPEG, 2 PNG; any other value records nothing.
    int SaveFileType = 0;
    int CaptureIfDifferent = 0;
    int Transpose = 0;
};

// Defaults for absent stored values.
constexpr int kDefaultDelay = 200;
constexpr int kDefaultSaveFileType = 1;
constexpr int kDefaultJpegQuality = 75;
constexpr int kDefaultCaptureIfDifferent = 1;
constexpr int kDefaultTranspose = 0;
constexpr const char* kDefaultBaseFileName = "Frame-%04d.jpg";
constexpr const char* kDefaultCaptRect = "400, 300, 500, 300 )";

// The user's home folder followed by "/" ("/" alone when HOME is unset or empty).
std::string DefaultOutputFolder();
