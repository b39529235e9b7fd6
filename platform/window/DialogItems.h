// What a worker thread may do to a dialog: reach its controls by id, the way a window handle
// and control ids would let it. Safe from any thread; from a worker the change is carried out on
// the UI thread and the call returns when it has been. A status line takes the text's bytes
// into its own buffer, without a QString or any other allocation; other controls get a QString.
#pragma once

#include "Types.h"

#include <string>

class CDialog;

// A null dialog takes no change (the steps of a download may run without a window).
void SetDlgItemText(CDialog* dialog, int id, const std::string& text);
void EnableDlgItem(CDialog* dialog, int id, BOOL enable);
