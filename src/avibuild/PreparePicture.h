#pragma once
// The build's "prepare a picture" step: the picture of a list line brought to the frame size and
// through the picture options that the list's commands have set. Unlike the image operations,
// which leave their inputs alone, these replace the caller's picture by the operation's result;
// a step that fails leaves the picture as it was.

#include <cstdint>
#include <string>
#include <vector>

#include "avibuild/ListState.h"
#include "image/DibHandle.h"
#include "image/FrameOptions.h"

// Replaces `picture` by its ResizeToFrame result (black bars) when both frame dimensions are
// nonzero and the resize succeeds.
void ApplyFrameSize(DibHandle& picture, int frameWidth, int frameHeight, const FrameOptions& options);

// In this order: flips the picture when asked, converts it with StereoConvert when convertMode is
// 0 or more, otherwise exchanges its halves when the transpose flag is set.
void ApplyPictureOptions(DibHandle& picture, int convertMode, const FrameOptions& options);

// Replaces `picture`, a side-by-side stereo pair, by the pair with the right eye's view aligned
// to the left (stereoalign/StereoAlign.h; with the transpose flag set the left half is the right
// eye's view). A pair that cannot be aligned is kept as it is, and the reason is added to
// `warnings` when given, as a line like a reader's warning; a pair that is level already is
// kept as it is too.
void AlignStereoPair(DibHandle& picture, const FrameOptions& options, std::vector<std::string>* warnings);

// With the align command on, AlignStereoPair first; then ApplyFrameSize and ApplyPictureOptions
// with the preparation's frame size, options and conversion mode: what a picture line's picture
// goes through.
void PreparePicture(DibHandle& picture, const PicturePreparation& preparation,
                    std::vector<std::string>* warnings = nullptr);

// The pixel bytes of the largest picture that ApplyFrameSize and then ApplyPictureOptions make
// from `picture` with this preparation's frame size, options and conversion mode (0 when they
// make none), known before anything is made. For the fit mode it counts the whole frame, of which
// the picture may fill only a part, and with alignment it counts the aligned pair, which a pair
// that cannot be aligned does not make; so it may be larger than the picture made, never smaller.
std::uint64_t PreparedPixelBytes(const DibHandle& picture, const PicturePreparation& preparation);
