// Counts the heap allocations of the test program, so that a test can show that a hot path
// allocates nothing.
#pragma once

#include <cstddef>

// Allocations through operator new since the program started.
std::size_t AllocationCount();
