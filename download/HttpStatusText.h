// The short English text for an HTTP status code, shown by the HTTP retrieval steps in the
// status line (" HTTP-Status: %s", " HTTP-Fehler: %s").
#pragma once

#include <cstdint>

// One row of the status table: the code and its text, padded with NUL bytes to 60 bytes.
struct HttpStatusEntry {
    std::int32_t nCode;
    char szText[60];
};

// The table: 35 rows in strictly ascending order of nCode.
extern const HttpStatusEntry g_httpStatusTable[35];

// Writes the text for `code` into `buffer` (at least 60 bytes) and returns `buffer`. A listed
// code copies all 60 bytes of its row; any other gives "Unbekannter HTTP-Fehler (<code>)!".
char* HttpStatusText(char* buffer, int code);
