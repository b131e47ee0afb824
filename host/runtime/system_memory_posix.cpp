/*
 * Computes physical memory as page count times page size, the bound largestAllocation uses.
 */
#include "host/runtime/system_memory.h"

#include <unistd.h>

#include <cstdint>

namespace hostrt::detail {

std::size_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for what it cannot tell.
    if (pages <= 0 || pageSize <= 0) return SIZE_MAX;
    const auto bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
    return bytes > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(bytes);
}

}  // namespace hostrt::detail
