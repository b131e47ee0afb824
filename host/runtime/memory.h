// Blocks: memory handed out by kxCalloc and the functions that return text.
#ifndef ZEL_HOST_RUNTIME_MEMORY_H
#define ZEL_HOST_RUNTIME_MEMORY_H

#include "host/runtime/runtime.h"

namespace hostrt::detail {

// Lies just before the memory handed out, and links the block into its
// owner's list.
struct alignas(std::max_align_t) Block {
    std::size_t size = 0;
    Frame *owner = nullptr;  // nullptr: persistent, freed only by kxFree
    Block *prev = nullptr;
    Block *next = nullptr;

    void *memory() { return this + 1; }
};

// The most bytes one allocation of a value's data or a block may take: the
// machine's memory. A larger request fails before any allocator sees it,
// rather than exhausting the machine or meeting an allocator that ends the
// process instead of failing.
std::size_t largestAllocation();

// True for the allocation a test made fail; one compare when none is planned.
inline bool refuseAllocation(Runtime &rt, testing::Failed what) {
    AllocationFault &fault = rt.allocationFault;
    if (fault.countdown == 0 || --fault.countdown != 0) return false;
    fault.failed = what;
    return true;
}
inline bool refuseAllocation(testing::Failed what) { return refuseAllocation(runtime(), what); }

// A zero-filled block owned by the current frame; nullptr when out of memory.
void *newBlock(std::size_t size);
// Frees a block of any owner.
void freeBlock(Block *block);

}  // namespace hostrt::detail

#endif
