// The frame optimiser's steps on one frame (or a frame and its neighbour), shared by the
// optimiser of a whole image and the save that streams frames as they come.
#pragma once

#include "gifwriter/GifAnimation.h"

// Switches off a transparency no pixel uses; true when it did.
bool DropUnusedTransparency(TGIFSubImage& frame);
// Whether the disposal (-1 for none) of a frame covering rect is needed before next: 0 when it
// restores nothing or the frames do not meet, 1 when they meet, 2 when next covers all they share
// so the disposal can be 0.
int NeedlessDisposal(int disposal, const vcl::TRect& rect, const TGIFSubImage& next);
// Pixels of current that show what earlier shows become transparent.
void MergeWithEarlierFrame(TGIFSubImage& current, TGIFSubImage* earlier);
// The delay of a frame cropped away goes to the frame before it.
void AddDelay(TGIFSubImage& before, int delay);
// Drops the extensions nothing needs from the frame at index among the frames (single: the only
// frame); true when the frame then carries nothing and is to go.
bool DropRedundantExtensions(TGIFSubImage& frame, int index, bool single);
