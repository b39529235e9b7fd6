// Tests: over-aligned arrays (new T[n] where T is aligned beyond what plain new gives) that fail
// for the calling thread while it asks for that, as where memory has run out. The handoff's ring
// of a thread's posted calls is one.
#pragma once

namespace test {

// While set, every over-aligned array that the calling thread asks for throws std::bad_alloc.
void FailAlignedArraysOnThisThread(bool fail);

} // namespace test
