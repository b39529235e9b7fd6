#include "FailingAlignedArrays.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_fail = false;
} // namespace

namespace test {

void FailAlignedArraysOnThisThread(bool fail) {
    t_fail = fail;
}

} // namespace test

// The replaceable forms of this program: as the library's own, but for the flag.
void* operator new[](std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    if (!t_fail) {
        // aligned_alloc wants a size that is a multiple of the alignment.
        if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align)) {
            return p;
        }
    }
    throw std::bad_alloc();
}

void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
