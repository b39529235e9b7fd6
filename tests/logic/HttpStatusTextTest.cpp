// The text for each HTTP status code: listed codes copy their whole row, every other code gets
// the German "unknown" text with its number.
#include "HttpStatusText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Checks the text that HttpStatusText writes into the caller's buffer for a code. One test
// compares whole strings for listed and unlisted codes, the next walks g_httpStatusTable and looks
// at the bytes up to and past the end of a row, and the last checks the order of the table itself.
// The buffers are filled with 0xAA first, so that a byte left unwritten shows up.
struct StatusCase {
    int code;
    const char* text;
};

TEST(HttpStatusText, GivesTheTableTextOrTheUnknownText) {
    const StatusCase cases[] = {
        {200, "OK"},
        {404, "Not Found"},
        {505, "HTTP Version Not Supported"},
        {206, "Partial Content Client Request Redirected"},
        {305, "Use Proxy Client Request Errors"},
        {415, "Unsupported Media Type Server Errors"},
        {203, "Non-Authorative Information"},
        {401, "Authorization Required"},
        {100, "Unbekannter HTTP-Fehler (100)!"},
        {0, "Unbekannter HTTP-Fehler (0)!"},
        {-1, "Unbekannter HTTP-Fehler (-1)!"},
        {207, "Unbekannter HTTP-Fehler (207)!"},
        {306, "Unbekannter HTTP-Fehler (306)!"},
        {416, "Unbekannter HTTP-Fehler (416)!"},
        {417, "Unbekannter HTTP-Fehler (417)!"},
        {600, "Unbekannter HTTP-Fehler (600)!"},
        {INT_MIN, "Unbekannter HTTP-Fehler (-2147483648)!"},
        {INT_MAX, "Unbekannter HTTP-Fehler (2147483647)!"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.code);
        // The longest "unknown" text is that of INT_MIN: 25 characters up to the bracket, 11 for
        // the number and 2 behind it, 38 in all, plus the terminator.
        char buffer[60];
        std::memset(buffer, 0xAA, sizeof buffer);
        EXPECT_EQ(HttpStatusText(buffer, c.code), buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST(HttpStatusText, FillsAllSixtyBytesOfAMatchedRow) {
    for (const HttpStatusEntry& entry : g_httpStatusTable) {
        SCOPED_TRACE(entry.nCode);
        // Four bytes more than a row, to catch a copy that runs past byte 59.
        unsigned char buffer[64];
        std::memset(buffer, 0xAA, sizeof buffer);
        HttpStatusText(reinterpret_cast<char*>(buffer), entry.nCode);
        const std::size_t length = std::strlen(entry.szText);
        EXPECT_LE(length, 41u);
        EXPECT_EQ(std::memcmp(buffer, entry.szText, length), 0);
        for (std::size_t i = length; i < 60; ++i) {
            EXPECT_EQ(buffer[i], 0) << "byte " << i;
        }
        for (std::size_t i = 60; i < sizeof buffer; ++i) {
            EXPECT_EQ(buffer[i], 0xAA) << "byte " << i << " lies beyond the row";
        }
    }
}

TEST(HttpStatusText, TableRowsAscendStrictly) {
    // Each row must lie above the one before it, so a code listed twice fails too.
    for (std::size_t i = 1; i < std::size(g_httpStatusTable); ++i) {
        EXPECT_LT(g_httpStatusTable[i - 1].nCode, g_httpStatusTable[i].nCode) << "row " << i + 1;
    }
}

} // namespace
