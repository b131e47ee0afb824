// Blocks: memory handed out by kxCalloc and the functions that return text.
#ifndef ZEL_HOSTRT_MEMORY_H
#define ZEL_HOSTRT_MEMORY_H

#include "hostrt/runtime.h"

namespace hostrt::detail {

// A zero-filled block owned by the current frame; nullptr when out of memory.
void *newBlock(std::size_t size);
// Frees a block of any owner.
void freeBlock(void *block);

}  // namespace hostrt::detail

#endif
