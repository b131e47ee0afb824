#include <windows.h>

#include "module/binding/dynlib.h"

namespace zelgate::dynlib {

Library load(const char *file) { return LoadLibraryA(file); }

// GetModuleHandleA matches the file name of a loaded module and takes no
// reference, which is what the binding expects of a look-up.
Library loaded(const char *fileName) { return GetModuleHandleA(fileName); }

void *symbol(Library library, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload(Library library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace zelgate::dynlib
