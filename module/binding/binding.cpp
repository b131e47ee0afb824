#include "module/binding/binding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "module/dispatch/errors.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "module/binding/dynlib.h"
#include "module/binding/slots.h"
#include "api/zelapi_buffers.h"

namespace zelgate {

namespace api {
#define ZEL_ENTRY(name, ret, params, args) name##_fn name = nullptr;
#include "api/zelapi_entries.def"
}  // namespace api

namespace {

dynlib::Library library = nullptr;

// The first error of the exit's releases.
char exitError[zelbuf::kFileErrorText];

template <typename Fn>
bool bindEntry(dynlib::Library from, Fn &pointer, const char *name) {
    pointer = reinterpret_cast<Fn>(dynlib::symbol(from, name));
    return pointer != nullptr;
}

// Loads the library file from the private directory; the file name is
// appended to rootPath for the moment of the load only.
dynlib::Library loadFromPrivateDirectory() {
    const std::size_t length = std::strlen(rootPath);
    std::memcpy(rootPath + length, kZelApiFileName, sizeof kZelApiFileName);
    dynlib::Library loadedLibrary = dynlib::load(rootPath);
    rootPath[length] = '\0';
    return loadedLibrary;
}

void forgetEntries() {
#define ZEL_ENTRY(name, ret, params, args) api::name = nullptr;
#include "api/zelapi_entries.def"
}

}  // namespace

int resolveApiEntries() {
    dynlib::Library from = dynlib::loaded(kZelApiFileName);
    if (from == nullptr) from = dynlib::load(kZelApiFileName);
    if (from == nullptr) return -1;
#define ZEL_SEPARATE_ENTRY(name, ret, params, args)
#define ZEL_OPTIONAL_ENTRY(name, ret, params, args)
#define ZEL_ENTRY(name, ret, params, args) \
    if (!bindEntry(from, api::name, #name)) return -1;
#include "api/zelapi_entries.def"
    return 0;
}

int bindTargetApi() {
    freeAllSlots();
    // A failed binding keeps the library loaded; a new attempt holds one
    // reference, not one per attempt.
    dynlib::unload(library);
    library = loadFromPrivateDirectory();
    if (library == nullptr) return -1;
    if (resolveApiEntries() != 0) return -1;
#define ZEL_ENTRY(name, ret, params, args)
#define ZEL_SEPARATE_ENTRY(name, ret, params, args) \
    if (!bindEntry(library, api::name, #name)) return -1;
#define ZEL_OPTIONAL_ENTRY(name, ret, params, args) bindEntry(library, api::name, #name);
#include "api/zelapi_entries.def"
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return 0;
}

void gatewayExit() {
    // The exit runs outside every call: an error the last call raised is not
    // the exit's, and no slot is the exit's current one.
    errorState = kErrNone;
    currentSlot = nullptr;

    // Every slot is released and everything the module holds is given back,
    // whatever a release reports; the first error is raised at the end, from
    // a copy, as the library that gave its text is gone by then. Without a
    // binding no target was registered, and the library is not asked.
    exitError[0] = '\0';
    PortSlot *slots = slotTable();
    if (bindCount != 0) api::ZelSetLastError(0);
    for (int i = 0; i < kSlotCount && bindCount != 0; ++i) {
        releaseSlotUnreported(slots[i]);
        const char *text = pendingErrorText();
        if (text == nullptr) continue;
        if (exitError[0] == '\0') std::snprintf(exitError, sizeof exitError, "%s", text);
        api::ZelSetLastError(0);
    }
    kxFree(rootPath);
    rootPath = nullptr;
    dynlib::unload(library);
    library = nullptr;
    forgetEntries();
    bindCount = 0;
    if (exitError[0] != '\0') kexErrMsgTxt(exitError);
}

}  // namespace zelgate
