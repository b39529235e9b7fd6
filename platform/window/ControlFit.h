// The step of a dialog's layout that gives each control the room its text needs in the style and
// font at hand. The template's rectangles are the layout, in dialog units that follow the font;
// but a style draws its frames, margins and check marks in pixels of its own, and the edges of
// a rectangle move by up to 3 pixels to land on whole device pixels, so a rectangle can come out
// smaller than its text. Such a control grows from its rectangle: an edit field, a combo box, a
// check box, a push button, the status line and a vertically centred label around their middle,
// a label that starts at its top downwards, and a caption that is too wide to the right. A field
// or list that a caption to its left grows into gives up that part of its width; controls of a
// row that share their top and bottom in the template share them again, so that their texts
// stay on one line; and a row that a control above it or a group's caption runs into moves down
// (one that runs past its group's bottom line moves up where there is room), so that no two
// controls lie over each other and none over a group's frame. Every edge stays on a whole device
// pixel. The dialog base (CDialog::Create) runs it once the controls exist and are polished by
// their style.
#pragma once

#include <QRect>
#include <QSize>

#include <utility>
#include <vector>

class QWidget;

// The controls of one window of `window` pixels, each with its template's rectangle in
// pixels (edges on whole device pixels at `ratio`), in creation order. Returns the rectangle
// each control gets; a group box keeps its own.
std::vector<QRect> FitControlsToTexts(const std::vector<std::pair<QWidget*, QRect>>& controls,
                                      QSize window, qreal ratio);
