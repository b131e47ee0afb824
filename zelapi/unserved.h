// The entries this library does not serve yet: scopes, the target's scope
// display, the target's file system and file transfers. Each answers code 99
// ("not supported yet") as its last error, ends every list it would fill with
// -1 and every text it would fill with NUL, so a caller never reads garbage.
//
// ZELAPI_UNSERVED(name) is 1 for the entries listed here and 0 for every
// other: only a listed name expands to 1, ZELAPI_PROBE_1 turns that into a
// second macro argument, and ZELAPI_SECOND picks it.
#ifndef ZEL_ZELAPI_UNSERVED_H
#define ZEL_ZELAPI_UNSERVED_H

#include <cstdint>
#include <type_traits>

#include "link/zelapi.h"
#include "zelapi/errors.h"

#define ZELAPI_CAT_(a, b) a##b
#define ZELAPI_CAT(a, b) ZELAPI_CAT_(a, b)
#define ZELAPI_SECOND_(a, b, ...) b
#define ZELAPI_SECOND(...) ZELAPI_SECOND_(__VA_ARGS__)
#define ZELAPI_PROBE_1 ~, 1
#define ZELAPI_UNSERVED(name) ZELAPI_SECOND(ZELAPI_CAT(ZELAPI_PROBE_, ZELAPI_UNSERVED_##name), 0, ~)

// Scopes
#define ZELAPI_UNSERVED_ZelScGetType 1
#define ZELAPI_UNSERVED_ZelSetScope 1
#define ZELAPI_UNSERVED_ZelGetScope 1
#define ZELAPI_UNSERVED_ZelScSetNumPrePostSamples 1
#define ZELAPI_UNSERVED_ZelScGetNumPrePostSamples 1
#define ZELAPI_UNSERVED_ZelIsScFinished 1
#define ZELAPI_UNSERVED_ZelScStop 1
#define ZELAPI_UNSERVED_ZelScStart 1
#define ZELAPI_UNSERVED_ZelScSoftwareTrigger 1
#define ZELAPI_UNSERVED_ZelScGetTriggerSlope 1
#define ZELAPI_UNSERVED_ZelScSetTriggerSlope 1
#define ZELAPI_UNSERVED_ZelScGetTriggerSignal 1
#define ZELAPI_UNSERVED_ZelScSetTriggerSignal 1
#define ZELAPI_UNSERVED_ZelScGetTriggerScope 1
#define ZELAPI_UNSERVED_ZelScSetTriggerScope 1
#define ZELAPI_UNSERVED_ZelScGetTriggerScopeSample 1
#define ZELAPI_UNSERVED_ZelScSetTriggerScopeSample 1
#define ZELAPI_UNSERVED_ZelScGetTriggerMode 1
#define ZELAPI_UNSERVED_ZelScSetTriggerMode 1
#define ZELAPI_UNSERVED_ZelScGetTriggerLevel 1
#define ZELAPI_UNSERVED_ZelScSetTriggerLevel 1
#define ZELAPI_UNSERVED_ZelScGetState 1
#define ZELAPI_UNSERVED_ZelScGetStartTime 1
#define ZELAPI_UNSERVED_ZelScGetNumSamples 1
#define ZELAPI_UNSERVED_ZelScSetNumSamples 1
#define ZELAPI_UNSERVED_ZelScGetDecimation 1
#define ZELAPI_UNSERVED_ZelScSetDecimation 1
#define ZELAPI_UNSERVED_ZelScGetSignals 1
#define ZELAPI_UNSERVED_ZelGetScopes 1
#define ZELAPI_UNSERVED_ZelScRemSignal 1
#define ZELAPI_UNSERVED_ZelScAddSignal 1
#define ZELAPI_UNSERVED_ZelRemScope 1
#define ZELAPI_UNSERVED_ZelAddScope 1
#define ZELAPI_UNSERVED_ZelScGetData 1
#define ZELAPI_UNSERVED_ZelScGetAutoRestart 1
#define ZELAPI_UNSERVED_ZelScSetAutoRestart 1
// The target's scope display
#define ZELAPI_UNSERVED_ZelTgScSetYLimits 1
#define ZELAPI_UNSERVED_ZelTgScSetViewMode 1
#define ZELAPI_UNSERVED_ZelTgScSetMode 1
#define ZELAPI_UNSERVED_ZelTgScSetGrid 1
#define ZELAPI_UNSERVED_ZelTgScGetYLimits 1
#define ZELAPI_UNSERVED_ZelTgScGetViewMode 1
#define ZELAPI_UNSERVED_ZelTgScGetMode 1
#define ZELAPI_UNSERVED_ZelTgScGetGrid 1
// The target's file system, file transfers and file scopes
#define ZELAPI_UNSERVED_ZelFSReadFile 1
#define ZELAPI_UNSERVED_ZelFSWriteFile 1
#define ZELAPI_UNSERVED_ZelFSGetFileSize 1
#define ZELAPI_UNSERVED_ZelFSOpenFile 1
#define ZELAPI_UNSERVED_ZelFSCloseFile 1
#define ZELAPI_UNSERVED_ZelFSGetPWD 1
#define ZELAPI_UNSERVED_ZelFTPGet 1
#define ZELAPI_UNSERVED_ZelFTPPut 1
#define ZELAPI_UNSERVED_ZelFSRemoveFile 1
#define ZELAPI_UNSERVED_ZelFSCD 1
#define ZELAPI_UNSERVED_ZelFSMKDIR 1
#define ZELAPI_UNSERVED_ZelFSRMDIR 1
#define ZELAPI_UNSERVED_ZelFSDir 1
#define ZELAPI_UNSERVED_ZelFSDirSize 1
#define ZELAPI_UNSERVED_ZelFSGetError 1
#define ZELAPI_UNSERVED_ZelFSScSetFilename 1
#define ZELAPI_UNSERVED_ZelFSScGetFilename 1
#define ZELAPI_UNSERVED_ZelFSScSetWriteMode 1
#define ZELAPI_UNSERVED_ZelFSScGetWriteMode 1
#define ZELAPI_UNSERVED_ZelFSScSetWriteSize 1
#define ZELAPI_UNSERVED_ZelFSScGetWriteSize 1
#define ZELAPI_UNSERVED_ZelFSBufferInfo 1

namespace zelapi {

// What an unserved entry leaves in each of its arguments: lists it would fill
// end at once, texts it would fill are empty; everything else is untouched.
template <typename T>
void endOutput(T) {}
inline void endOutput(std::int32_t *list) {
    if (list != nullptr) list[0] = -1;
}
inline void endOutput(char *text) {
    if (text != nullptr) text[0] = '\0';
}

template <typename R>
R unservedResult() {
    if constexpr (!std::is_void_v<R>) return R{};
}
template <>
inline ScopeRecord unservedResult<ScopeRecord>() {
    ScopeRecord record{};
    record.signals[0] = -1;
    return record;
}

template <typename Fn>
struct Unserved;
template <typename R, typename... A>
struct Unserved<R (*)(A...)> {
    static R answer(A... args) {
        (endOutput(args), ...);
        fail(Code::notSupported);
        return unservedResult<R>();
    }
};
// A text area that comes with its size is ended only when it has a byte.
template <>
struct Unserved<void (*)(int, const char *, char *, int)> {
    static void answer(int, const char *, char *text, int size) {
        if (text != nullptr && size > 0) text[0] = '\0';
        fail(Code::notSupported);
    }
};

}  // namespace zelapi

#endif
