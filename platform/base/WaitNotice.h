// A thread that is about to block until the network brings data says so here, and whoever waits
// for that thread's next step may stop spinning for it. Only a hint: nothing depends on it for
// correctness. The internet layer gives the notice; the UI-thread handoff listens.
#pragma once

using WaitNotice = void (*)();

// Installs the listener; nullptr removes it.
void SetWaitNotice(WaitNotice notice);

// Called by a thread just before it blocks waiting for data.
void NoticeBlockingWait();
