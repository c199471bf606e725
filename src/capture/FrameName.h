#pragma once
// Frame file names: the output folder, then the user's pattern with the frame number in it.
//
// The pattern is user input and is never handed to printf. It may hold one integer conversion
// in printf's form - "%" then flags (- + space 0 #), a width, a precision ".n", and one of
// d i u x X o - and any number of "%%" (a percent sign). Everything else, including any second
// conversion, is copied literally. Widths and precisions above kMaxFieldWidth are not
// conversions either: they are copied literally, so no pattern can make a name of unbounded size.

#include <string>

constexpr int kMaxFieldWidth = 255;

// The pattern with `number` formatted into its conversion.
std::string FormatFrameNumber(const std::string& pattern, int number);

// The folder with "/" appended unless it already ends in one ("" becomes "/"), followed by the
// formatted pattern. The folder is taken literally.
std::string FrameFileName(const std::string& folder, const std::string& pattern, int number);

// True when the pattern holds a number conversion, so that each frame gets a name of its own.
bool PatternHasNumber(const std::string& pattern);

// The pattern as a plain name: the number conversion left out and "%%" turned into "%".
std::string PatternWithoutNumber(const std::string& pattern);

// The pattern with its extension made `extension` (".png"). The text from the pattern's last "."
// is replaced when it is a plain extension, with no "/" and no "%" in it; otherwise `extension`
// is appended, so that the number conversion is never lost: "Frame-%04d.jpg" becomes
// "Frame-%04d.png", "Frame.%04d" and "Frame" become "Frame.%04d.png" and "Frame.png".
std::string PatternWithExtension(const std::string& pattern, const std::string& extension);
