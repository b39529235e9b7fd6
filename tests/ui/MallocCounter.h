// Counts the C heap's allocations of the test program (malloc, calloc, realloc and the aligned
// ones, which Qt's strings and containers and operator new all end in), so that a test can show
// that a path allocates nothing. Under a sanitizer, whose runtime owns malloc, nothing is counted.
#pragma once

#include <cstddef>
#include <optional>

// Allocations since the program started; none where they cannot be counted.
std::optional<std::size_t> MallocCount();
