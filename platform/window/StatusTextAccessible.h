// What assistive technologies learn of a status line (StatusText): a status bar whose name,
// value and read-only text are its current text. Announce tells them of a change; the line calls
// it at the pace it chooses, so that a screen reader hears progress a person can follow while
// the visible text keeps every change.
#pragma once

class StatusText;

// Registers the accessible interface of status lines with Qt; once per process, before the first
// line is asked for it.
void InstallStatusTextAccessibility();

// Tells listeners that the line's text is now what it shows: a text change from the text last
// announced (or the empty one) to the current one, and a change of name.
void AnnounceStatusText(StatusText* line);
