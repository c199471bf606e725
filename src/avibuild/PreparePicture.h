#pragma once
// The build's "prepare a picture" step: the picture of a list line brought to the frame size and
// through the picture options that the list's commands have set. Unlike the image operations,
// which leave their inputs alone, these replace the caller's picture by the operation's result;
// a step that fails leaves the picture as it was.

#include "image/DibHandle.h"
#include "image/FrameOptions.h"

// Replaces `picture` by its ResizeToFrame result (black bars) when both frame dimensions are
// nonzero and the resize succeeds.
void ApplyFrameSize(DibHandle& picture, int frameWidth, int frameHeight, const FrameOptions& options);

// In this order: flips the picture when asked, converts it with StereoConvert when convertMode is
// 0 or more, otherwise exchanges its halves when the transpose flag is set.
void ApplyPictureOptions(DibHandle& picture, int convertMode, const FrameOptions& options);
