/*
 * Asks Windows for the physical memory that bounds one allocation.
 */
#include "host/runtime/system_memory.h"

#include <windows.h>

#include <cstdint>

namespace hostrt::detail {

std::size_t physicalMemory() {
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is set.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return SIZE_MAX;
    return status.ullTotalPhys > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(status.ullTotalPhys);
}

}  // namespace hostrt::detail
