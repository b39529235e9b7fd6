// What a worker thread may do to a dialog: reach its controls by id, the way a window handle
// and control ids would let it. Safe from any thread; from a worker the change is carried out on
// the UI thread and the call returns when it has been. A status line takes the text's bytes
// into its own buffer, without a QString or any other allocation; other controls get a QString.
#pragma once

#include "Types.h"

#include <atomic>
#include <string>

class CDialog;

// A null dialog takes no change (the steps of a download may run without a window).
void SetDlgItemText(CDialog* dialog, int id, const std::string& text);
void EnableDlgItem(CDialog* dialog, int id, BOOL enable);

// As SetDlgItemText, but a worker goes on at once while the UI thread sets the text, up to
// platform::kUiPostedCallsAhead posted texts ahead of it; its next waited change of a dialog (or
// any other waited call to the UI thread) and WaitForDlgItemChanges first wait until every posted
// text is set, so that the changes keep their order. A text too long to travel inside the call is
// set as SetDlgItemText does it. A posted text that finds *dropOnceRaised raised when the UI thread
// comes to it is not set: the flag is one that the UI thread raises, so that texts still queued
// then are dropped.
void PostDlgItemText(CDialog* dialog, int id, const std::string& text,
                     const std::atomic<bool>* dropOnceRaised = nullptr);

// Waits until the calling thread's posted changes have been carried out.
void WaitForDlgItemChanges();
