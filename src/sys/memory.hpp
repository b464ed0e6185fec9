#pragma once

#include <cstddef>

namespace sys {

// Sets the heap up before any thread starts. Blocks of 256 KiB and more (large documents, their rows)
// get pages of their own, which go back to the system as soon as they are freed, rather than a place
// in a heap that a peak leaves fragmented; and the threads share at most eight heaps rather than keep
// one each on a machine with many CPUs, so that memory freed by one is there for the others.
void tune_allocator();

// Gives the heap's free pages back to the system once more than `slack` bytes lie free in it: after a
// peak, glibc keeps what each thread's arena grew to, and a process that served one burst of large
// answers would hold that memory for good.
void return_free_memory(std::size_t slack);

}  // namespace sys
