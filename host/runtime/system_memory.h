// The machine's physical memory: the most that one value or block may take.
#ifndef ZEL_HOST_RUNTIME_SYSTEM_MEMORY_H
#define ZEL_HOST_RUNTIME_SYSTEM_MEMORY_H

#include <cstddef>

namespace hostrt::detail {

// Bytes of physical memory; SIZE_MAX when the system does not say.
std::size_t physicalMemory();

}  // namespace hostrt::detail

#endif
