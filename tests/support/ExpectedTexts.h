// Tests: the status texts of the download worker as the end-to-end tests expect them, spelled
// out here rather than taken from the worker, so that a changed text fails the tests. A test
// file takes them all by `using namespace test::expected;`.
#pragma once

#include <string>

namespace test::expected {

inline const std::string kSession = "Sitzungsobjekt angelegen...";
inline const std::string kConnect = "Verbindung herstellen...";
inline const std::string kStatusOk = " HTTP-Status: OK";
inline const std::string kOpen = "Datei öffnen...";
inline const std::string kDone = "Fertig.";
inline const std::string kAborted = "Abgebrochen!";
inline const std::string kFileFailure = "Fehler während des Dateizugriffs!";
inline const std::string kConnectionFailure = "Fehler während des Verbindungsaufbaus!";

} // namespace test::expected
