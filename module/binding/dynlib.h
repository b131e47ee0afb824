// Loading the target API library: the four operations binding relies on, one
// implementation per system.
#ifndef ZEL_MODULE_BINDING_DYNLIB_H
#define ZEL_MODULE_BINDING_DYNLIB_H

namespace zelgate::dynlib {

using Library = void *;

// Loads the library file (a path, or a bare file name found by the system's
// search order); nullptr on failure.
Library load(const char *file);

// The library already loaded under that file name, or nullptr. Takes no
// reference: the handle stays valid while the library stays loaded.
Library loaded(const char *fileName);

// The named entry point of a library, or nullptr when it has none.
void *symbol(Library library, const char *name);

// Drops one reference taken by load().
void unload(Library library);

}  // namespace zelgate::dynlib

#endif
