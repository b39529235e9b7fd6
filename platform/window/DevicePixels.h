// Where a position in a widget's pixels falls on the screen's device pixels. At a fractional
// scale (1.25, 1.5, 1.75) most pixel positions land between two device pixels, and a frame
// line drawn there can vanish; the dialog base lays its controls out, and the group box draws
// its line, on positions that land on whole device pixels.
#pragma once

#include <QtGlobal>

// The pixel position nearest to `pixels` (within 3 pixels) whose device position at `ratio`
// device pixels per pixel is whole, else the one nearest to whole; `pixels` itself where it is
// whole already.
int AlignToDevicePixels(int pixels, qreal ratio);

// The same, looking only at `pixels` and the positions after it (AtOrAfter) or before it
// (AtOrBefore): an edge that moves away from the middle of what it bounds, so that a size
// grown to what a text needs never shrinks below it.
int AlignToDevicePixelsAtOrAfter(int pixels, qreal ratio);
int AlignToDevicePixelsAtOrBefore(int pixels, qreal ratio);
