// How long an internet operation may wait before it fails: for a connection to be made, for
// the next byte from the server while the layer is waiting for one, and for the whole head of an
// HTTP response. Used by the internet classes; tests shorten them.
#pragma once

#include <chrono>

struct InternetTimeouts {
    // Resolving the name, connecting and, for FTP, the log-in.
    std::chrono::milliseconds connect{std::chrono::seconds(60)};
    // The longest time without any byte from the server while a request, a log-in or a read
    // waits for one. Time spent by the caller between reads does not count.
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
    // HTTP: the longest time from sending the request to the end of the final response's head
    // (its 1xx interim responses included), however steadily its bytes come.
    std::chrono::milliseconds head{std::chrono::seconds(60)};
};

// The time-outs that sessions created from now on use.
InternetTimeouts GetInternetTimeouts();

// Tests: sets the time-outs of the sessions created from now on; the defaults above restore
// the program's own.
void SetInternetTimeoutsForTesting(const InternetTimeouts& timeouts);
