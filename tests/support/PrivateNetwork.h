// Tests: runs a test case in a child process that has a network of its own with no way out,
// for cases that must ask the system's resolver and see it fail without a query leaving the
// machine.
//
// The child is the test program itself, filtered to the current case, under unshare(1) in new
// network and mount namespaces (and a new user namespace where plain ones are refused): its
// only network interface is a loopback that is down, so no packet can leave, and in its mount
// namespace /run is an empty tmpfs and /etc/nsswitch.conf names only "files" and "dns", so that
// no name service reaches a daemon of the machine (nscd, systemd-resolved, avahi) over a
// Unix socket either. On request its resolv.conf names a name server of the case's own. Where no such child can be made, the case is skipped with the reason.
#pragma once

namespace test {

// Whether this process is such a child. The case then runs its body; it fails instead if the
// child can reach any network interface but a loopback.
bool InPrivateNetwork();

struct PrivateNetworkOptions {
    // When above 0, the child's /etc/resolv.conf names only a name server on 127.0.0.1, with
    // "options timeout:<seconds> attempts:1": the case runs that server itself (SilentNameServer),
    // which brings the loopback up. Otherwise the machine's resolv.conf stays, and whatever it
    // names cannot be reached.
    int nameServerTimeoutSeconds = 0;
};

// Runs the current case in such a child, bounded by 60 seconds, and takes over its outcome: a
// failure of the child fails the case here, with the child's output. Skips the case when no
// private network can be made.
void RunCurrentTestInPrivateNetwork(const PrivateNetworkOptions& options = {});

} // namespace test
