// Starting a worker thread that nobody joins, standing for the framework's thread start.
#pragma once

#include "Types.h"

#include <memory>
#include <thread>

using AFX_THREADPROC = UINT (*)(void* param);

// The record of one started thread. It tells only that the start succeeded; the thread ends on
// its own and is never joined.
class CWinThread {
public:
    std::thread::id m_nThreadID;
};

// Starts proc(param) on a new detached thread. Returns null if no thread could be started.
std::shared_ptr<CWinThread> AfxBeginThread(AFX_THREADPROC proc, void* param);

// Tests: while set, every AfxBeginThread fails as if the system had no thread to give.
void SetThreadStartFailsForTesting(bool fails);
