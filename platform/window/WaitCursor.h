// The application's counted busy cursor. Safe from any thread; the cursor itself changes on
// the UI thread.
#pragma once

void BeginWaitCursor();
void EndWaitCursor();

// How many BeginWaitCursor calls are not yet matched by EndWaitCursor.
int WaitCursorDepth();
