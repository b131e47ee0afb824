#include "host/runtime/exports.h"

#include <dlfcn.h>

#include "host/runtime/module_files.h"

namespace hostrt::detail {
namespace {

std::string dlError(const std::string &context) {
    const char *text = dlerror();
    return context + ": " + (text != nullptr ? text : "unknown error") + "\n";
}

// A module takes its kex and kx functions from whatever is global in the
// process. When the runtime itself came in RTLD_LOCAL (as the dependency of a
// Python extension, say), its symbols are made global before the first load.
void makeRuntimeSymbolsGlobal() {
    static bool done = false;
    if (done) return;
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&kexCallTAVRIN), &info) == 0 || info.dli_fname == nullptr)
        throw HostError("Cannot find the host runtime's own file\n");
    if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr)
        throw HostError(dlError("Cannot make the host runtime's symbols global"));
    done = true;
}

}  // namespace

ModuleFile openModuleFile(const std::string &path) {
    makeRuntimeSymbolsGlobal();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw HostError(dlError("Cannot load module '" + path + "'"));
    void *entry = dlsym(handle, "kexFunction");
    if (entry == nullptr) {
        const std::string error = dlError("Module '" + path + "' has no kexFunction");
        dlclose(handle);
        throw HostError(error);
    }
    return {handle, entry};
}

void closeModuleFile(void *handle) { dlclose(handle); }

}  // namespace hostrt::detail
