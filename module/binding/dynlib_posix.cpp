#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>

#include "module/binding/dynlib.h"

namespace zelgate::dynlib {
namespace {

// The path of a loaded object whose last path component is the file name.
struct FileNameSearch {
    const char *fileName;
    std::string path;
};

int matchFileName(dl_phdr_info *info, std::size_t, void *data) {
    auto *search = static_cast<FileNameSearch *>(data);
    const char *path = info->dlpi_name;
    if (path == nullptr || *path == '\0') return 0;
    const char *slash = std::strrchr(path, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : path, search->fileName) != 0) return 0;
    search->path = path;
    return 1;
}

}  // namespace

Library load(const char *file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }

Library loaded(const char *fileName) {
    // RTLD_NOLOAD finds a library loaded under that name (its SONAME included)
    // and takes a reference; drop it at once so the handle holds none, which is
    // what the binding expects of a look-up.
    Library library = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        // A library loaded by a path ending in that file name, whatever its
        // SONAME (none, or a versioned one). The loader's lock is held during
        // the walk, so the look-up by path comes after it.
        FileNameSearch search{fileName, {}};
        if (dl_iterate_phdr(matchFileName, &search) != 0)
            library = dlopen(search.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    }
    if (library != nullptr) dlclose(library);
    return library;
}

void *symbol(Library library, const char *name) { return dlsym(library, name); }

void unload(Library library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace zelgate::dynlib
