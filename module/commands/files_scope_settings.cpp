// The settings of file scopes: the name of the file a scope writes, its write
// mode and its write size. Whether the scope is a file scope is the library's
// to judge.
#include <concepts>
#include <cstddef>

#include "module/commands/files_values.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "api/zelapi_buffers.h"

namespace zelgate {
namespace {

constexpr std::size_t kScopeFileNameSize = zelbuf::kScopeFileName;

// How a setting travels is fixed by the type of its library entries.

// A number as a 1 x 1 double; an unsigned result (the write size) stays
// positive.
template <std::integral Number>
kxArray *settingOut(Number (*entry)(int port, int scope), int port, int scope) {
    return scalarOut(static_cast<double>(entry(port, scope)));
}

// The file name as a char row, never read past the buffer's last byte.
kxArray *settingOut(void (*entry)(int port, int scope, char *buffer), int port, int scope) {
    char name[kScopeFileNameSize] = {};
    entry(port, scope, name);
    return boundedTextOut(name, sizeof name - 1);
}

// A number by the system's rule, its low 32 bits in the entry's type: a
// signed mode, an unsigned size (2^31 to 2^32 - 1 pass unchanged).
template <std::integral Number>
void settingIn(void (*entry)(int port, int scope, Number value), int port, int scope, const kxArray *value) {
    entry(port, scope, static_cast<Number>(toInt32(scalarArg(value))));
}

// The file name, a char row (stringArg, a name), released before the check.
void settingIn(void (*entry)(int port, int scope, const char *name), int port, int scope, const kxArray *value) {
    char *name = stringArg(value, TextKind::kName);
    entry(port, scope, name);
    kxFree(name);
}

int scopeArg(const Call &call) { return toInt32(scalarArg(call.prhs[0])); }

template <class Entry>
void getSetting(const Call &call, Entry entry) {
    if (call.nlhs > 0) {
        const int scope = scopeArg(call);
        call.plhs[0] = settingOut(entry, call.port, scope);
    }
    raiseIfError();
}

template <class Entry>
void setSetting(const Call &call, Entry entry) {
    const int scope = scopeArg(call);
    settingIn(entry, call.port, scope, call.prhs[1]);
    raiseIfError();
}

}  // namespace

// getter, setter, get entry, set entry
#define ZEL_FILE_SCOPE_SETTINGS(X)                                                   \
    X(fsscgetfilename, fsscsetfilename, ZelFSScGetFilename, ZelFSScSetFilename)     \
    X(fsscgetwritemode, fsscsetwritemode, ZelFSScGetWriteMode, ZelFSScSetWriteMode) \
    X(fsscgetwritesize, fsscsetwritesize, ZelFSScGetWriteSize, ZelFSScSetWriteSize)

#define ZEL_FILE_SCOPE_SETTING(getter, setter, getEntry, setEntry)           \
    void cmd_##getter(const Call &call) { getSetting(call, api::getEntry); } \
    void cmd_##setter(const Call &call) { setSetting(call, api::setEntry); }
ZEL_FILE_SCOPE_SETTINGS(ZEL_FILE_SCOPE_SETTING)
#undef ZEL_FILE_SCOPE_SETTING
#undef ZEL_FILE_SCOPE_SETTINGS

}  // namespace zelgate
