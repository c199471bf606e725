#pragma once
// The state that the commands of a build list set for the lines after them. Every build starts
// from the values below.

#include <string>

#include "image/FrameOptions.h"

// What decides how a picture becomes a frame: two pictures read with equal preparations from
// the same name give the same frame.
struct PicturePreparation {
    std::string folder;   // "" or a folder ending in "/"; put in front of relative names
    int targetWidth = 0;  // the frame size of the resize command; 0 x 0 means no resizing
    int targetHeight = 0; //
    FrameOptions options; // flip, transpose, resize mode, stereo flag
    int convertMode = kConvertNone;
    int align = 0; // nonzero: the views of side-by-side pictures are aligned first (align command)
    // True: a JPEG picture that is shrunk to the frame may be decoded at a fraction of its size
    // first (imagefile/ShrinkOnLoad.h). False (tessaplume-build --full-decode): every picture is
    // decoded in full, for frames that are exactly those of a full decode. Set by the build's
    // settings, not by a list command.
    bool shrinkOnLoad = true;
    // True: a plain picture line's JPEG picture (no flip, exchange or conversion) may come as a
    // frame of Y Cb Cr planes (image/J420Frame.h) for a sink that takes those. Set by the build
    // for picture lines only, never by a list command.
    bool j420Frames = false;

    // True when a picture read with this preparation is what a line wanting `wanted` needs: the
    // same preparation, or one that differs only in giving B G R frames where Y Cb Cr planes
    // were allowed (B G R frames do for every line).
    bool Serves(const PicturePreparation& wanted) const {
        PicturePreparation asWanted = *this;
        if (!j420Frames)
            asWanted.j420Frames = wanted.j420Frames;
        return asWanted == wanted;
    }

    bool operator==(const PicturePreparation& other) const {
        return folder == other.folder && targetWidth == other.targetWidth &&
               targetHeight == other.targetHeight && options.transpose == other.options.transpose &&
               options.flip == other.options.flip && options.resizeMode == other.options.resizeMode &&
               options.stereo == other.options.stereo && convertMode == other.convertMode &&
               align == other.align && shrinkOnLoad == other.shrinkOnLoad && j420Frames == other.j420Frames;
    }
};

struct ListState {
    PicturePreparation preparation;
    int mergeWeight = 0; // above 0: each picture is blended with the previous one
    // ">stereotransition=1": transitions run inside each half of side-by-side frames, so that both
    // eyes see the same moment (see TransitionRenderer::SetStereoHalves).
    bool stereoTransitions = false;
    bool stopRequested = false; // the stop command was read; no later line is processed
};
