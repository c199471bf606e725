#pragma once
// What one step of writing an AVI file gave: the container (AviFileWriter) and the encoder
// (CodecEncoder) answer with these codes, and AviWriter turns them into the Result its callers
// see, keeping the last code for those that tell the failures apart.

enum AviResult : int {
    kAviOk = 0,
    kAviErrOpen = 1,     // the file could not be created
    kAviErrWrite = 2,    // writing to the file failed (disk full, file gone, ...)
    kAviErrNoStream = 3, // no file open, or no stream created yet
    kAviErrFormat = 4,   // the frame's size or bit count differs from the stream's
    kAviErrEncode = 5,   // the compressor refused the frame
    kAviErrArgument = 6, // frame index out of order, byte count too small, null pointer
    kAviErrTooLarge = 7, // the file has used up every index slot it reserved
};

// Text for a result code, for logs and the command line ("writing the file failed", ...).
const char* AviResultText(int result);
