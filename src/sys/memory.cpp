/*
 * Adjusts and trims glibc's malloc for the whole process.
 */
#include "sys/memory.hpp"

#include <malloc.h>

namespace sys {

void tune_allocator() {
  // Setting this also stops glibc from raising the threshold by itself.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 8);
}

void return_free_memory(std::size_t slack) {
  if (mallinfo2().fordblks > slack) malloc_trim(0);
}

}  // namespace sys
