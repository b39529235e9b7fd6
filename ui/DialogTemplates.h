// The templates of the program's two windows, the main dialog and the info box.
#pragma once

#include "DialogTemplate.h"

// The main window (IDD_MAIN).
const DialogTemplate& MainDialogTemplate();
// The info box (IDD_INFO).
const DialogTemplate& InfoDialogTemplate();
