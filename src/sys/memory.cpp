#include "sys/memory.hpp"

#include <malloc.h>

namespace sys {

void return_free_memory(std::size_t slack) {
  if (mallinfo2().fordblks > slack) malloc_trim(0);
}

}  // namespace sys
