// How long an internet operation may wait before it fails: for a connection to be made, and for
// the next byte from the server while the layer is waiting for one. Used by the internet
// classes; tests shorten them.
#pragma once

#include <chrono>

struct InternetTimeouts {
    // Resolving the name, connecting and, for FTP, the log-in.
    std::chrono::milliseconds connect{std::chrono::seconds(60)};
    // The longest time without any byte from the server while a request, a log-in or a read
    // waits for one. Time spent by the caller between reads does not count.
    std::chrono::milliseconds stall{std::chrono::seconds(60)};
};

// The time-outs that sessions created from now on use.
InternetTimeouts GetInternetTimeouts();

// Tests: sets the time-outs of the sessions created from now on; the defaults above restore
// the program's own.
void SetInternetTimeoutsForTesting(const InternetTimeouts& timeouts);
