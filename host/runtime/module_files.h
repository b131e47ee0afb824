// Opening module files: the one part of module loading that differs per system.
#ifndef ZEL_HOST_RUNTIME_MODULE_FILES_H
#define ZEL_HOST_RUNTIME_MODULE_FILES_H

#include <string>

namespace hostrt::detail {

// An open module file and its kexFunction.
struct ModuleFile {
    void *handle;
    void *entry;
};

// Opens the module file; throws HostError naming the file and the system's
// reason when it cannot be opened or has no kexFunction.
ModuleFile openModuleFile(const std::string &path);

void closeModuleFile(void *handle);

}  // namespace hostrt::detail

#endif
