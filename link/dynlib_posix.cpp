#include <dlfcn.h>

#include "link/dynlib.h"

namespace zelgate::dynlib {

Library load(const char *file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }

Library loaded(const char *fileName) {
    // RTLD_NOLOAD finds a library loaded under that name (its SONAME included)
    // and takes a reference; drop it at once so the handle holds none, which is
    // what the binding expects of a look-up.
    Library library = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library;
}

void *symbol(Library library, const char *name) { return dlsym(library, name); }

void unload(Library library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace zelgate::dynlib
