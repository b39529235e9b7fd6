// The way to end an internet operation from another thread: a session is given a cancellation,
// and the transfer that waits for the server looks at its flag before every wait and is woken by
// Wake at once. A cancelled read returns what it has (0 bytes if nothing); a cancelled
// connection, log-in or request throws a CInternetException with kInternetCancelled.
//
// Some waits happen inside one libcurl call, where neither the flag nor a wake-up of the multi
// handle reaches them: FTP's wait for the reply after the data, or for the answer to QUIT. So
// Wake also shuts down every socket that the session's transfers have open, which ends such a
// wait at once as a broken connection; the transfer then counts as cancelled.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

class CInternetCancel {
public:
    // Cancels while `flag` is raised. The flag, and this object, outlive every transfer of the
    // sessions that are given it.
    explicit CInternetCancel(const std::atomic<bool>& flag) : m_flag(flag) {}
    CInternetCancel(const CInternetCancel&) = delete;
    CInternetCancel& operator=(const CInternetCancel&) = delete;

    bool Requested() const { return m_flag.load(); }

    // Any thread, after raising the flag: wakes the wait under way, or the next wait of a
    // transfer that is about to, and shuts down every socket tracked.
    void Wake() noexcept;

    // The transfer that drives the network now, one at a time: the libcurl multi handle it
    // waits in, attached before it looks at the flag. Detach returns once no Wake uses it.
    void Attach(void* multi) noexcept;
    void Detach() noexcept;

    // A socket that a transfer has opened, tracked until Untrack, which comes before it is
    // closed, so that Wake never touches a descriptor that has been reused. False once the
    // flag is raised: the socket is not tracked and must not be used, as no Wake would reach
    // it. Throws std::bad_alloc.
    bool Track(int socket);
    void Untrack(int socket) noexcept;

private:
    const std::atomic<bool>& m_flag;
    std::mutex m_mutex;
    void* m_pWaiting = nullptr; // CURLM*
    std::vector<int> m_sockets; // open sockets of the session's transfers
};
