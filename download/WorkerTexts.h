// The texts with which the download worker ends a transfer in the status line: done, aborted,
// and its three failures. The worker shows them; the window's watchers know a download's end by
// them.
#pragma once

inline constexpr char kTextDone[] = "Fertig.";
inline constexpr char kTextAborted[] = "Abgebrochen!";
inline constexpr char kTextConnectionFailure[] = "Fehler während des Verbindungsaufbaus!";
inline constexpr char kTextFileFailure[] = "Fehler während des Dateizugriffs!";
inline constexpr char kTextNoSession[] = "InternetSession-Objekt konnte nicht erzeugt werden!";
