// Test programs built with ThreadSanitizer: a child process that QProcess starts is made by a
// fork here instead of a clone that shares the parent's memory.
//
// QProcess starts its children with clone(CLONE_VM | CLONE_VFORK). ThreadSanitizer's clone
// interceptor takes every clone for a fork: it raises the starting thread's "ignore
// interceptors" count before the clone, and lowers it again in the child and in the parent.
// A child that shares the parent's memory also shares that thread's sanitizer state, so the
// count ends below zero, and from then on the sanitizer ignores the thread's synchronisation:
// its atomics and locks no longer order anything. For the UI thread, which starts the tests'
// servers, every worker's access after a call that read the worker's memory (a message box's
// text) is then reported as a race with that read. The sanitizer treats vfork itself in the same
// way as here: as a fork.
#if defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list more;
    va_start(more, arg);
    int* const parentTid = va_arg(more, int*);
    void* const tls = va_arg(more, void*);
    int* const childTid = va_arg(more, int*);
    va_end(more);
    constexpr int kSharedChild = CLONE_VM | CLONE_VFORK;
    if ((flags & kSharedChild) != kSharedChild || (flags & CLONE_THREAD) != 0) {
        // Any other clone goes on to the sanitizer's interceptor, and through it to the C library.
        using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
        static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
        return next(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(fn(arg));
    }
    if (pid > 0 && (flags & CLONE_PIDFD) != 0) {
        *parentTid = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    return pid;
}

#endif
