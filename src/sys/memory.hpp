#pragma once

#include <cstddef>

namespace sys {

// Gives the heap's free pages back to the system once more than `slack` bytes lie free in it: after a
// peak, glibc keeps what each thread's arena grew to, and a process that served one burst of large
// answers would hold that memory for good.
void return_free_memory(std::size_t slack);

}  // namespace sys
