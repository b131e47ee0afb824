// A module DLL names the runtime's DLL for every kex and kx function it
// imports, so the loader binds it to this runtime; nothing is made global.
#include "host/runtime/exports.h"

#include <windows.h>

#include "host/runtime/module_files.h"

namespace hostrt::detail {
namespace {

std::string systemError(const std::string &context) {
    const DWORD code = GetLastError();
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = '\0';
    return context + ": " + (length > 0 ? text : "error " + std::to_string(code)) + "\n";
}

}  // namespace

ModuleFile openModuleFile(const std::string &path) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) throw HostError(systemError("Cannot load module '" + path + "'"));
    auto entry = reinterpret_cast<void *>(GetProcAddress(handle, "kexFunction"));
    if (entry == nullptr) {
        const std::string error = systemError("Module '" + path + "' has no kexFunction");
        FreeLibrary(handle);
        throw HostError(error);
    }
    return {handle, entry};
}

void closeModuleFile(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

}  // namespace hostrt::detail
