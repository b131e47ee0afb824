#include "module/dispatch/fallback.h"

#include <algorithm>
#include <cstring>

#include "module/dispatch/convert.h"
#include "module/dispatch/host_calls.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"

namespace zelgate {
namespace {

// A script is looked up by this much of its name at most.
constexpr std::size_t kLookupNameLength = 25;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exist answers that count as a script: a file, a compiled function, a
// protected script.
bool isScript(int existAnswer) { return existAnswer == 2 || existAnswer == 3 || existAnswer == 6; }

// The path is made in a host string of its own: the root path is left as it
// is also when the host cannot make the string and raises.
int existAnswerFor(const char *name) {
    const std::size_t rootLength = std::strlen(rootPath);
    const std::size_t nameLength = std::min(std::strlen(name), kLookupNameLength);
    const kxSize dims[2] = {1, rootLength + nameLength};
    kxArray *text = kxCreateCharArray(2, dims);
    char *chars = static_cast<char *>(kxGetData(text));
    std::memcpy(chars, rootPath, rootLength);
    std::memcpy(chars + rootLength, name, nameLength);
    const kxArray *path[1] = {text};

    kxArray *answer = callHostForValue("exist", 1, path);
    const int result = toInt32(scalarArg(answer));
    kxDestroyArray(const_cast<kxArray *>(path[0]));
    kxDestroyArray(answer);
    return result;
}

// Keeps the module loaded while the script runs, and unlocks it again also
// when the script raises an error and the call unwinds.
struct LockWhileRunning {
    LockWhileRunning() { kexLock(); }
    ~LockWhileRunning() { kexUnlock(); }
    LockWhileRunning(const LockWhileRunning &) = delete;
    LockWhileRunning &operator=(const LockWhileRunning &) = delete;
};

}  // namespace

bool isPlainScriptName(const char *name) {
    if (!isLetter(name[0])) return false;
    for (const char *c = name + 1; *c != '\0'; ++c)
        if (!isLetter(*c) && !isDigit(*c) && *c != '_') return false;
    return true;
}

void runFallback(char *name, const Call &call) {
    if (!isPlainScriptName(name) || !isScript(existAnswerFor(name))) kexErrMsgTxt(msg::kUnknownFunction);
    {
        LockWhileRunning lock;
        kexCallTAVRIN(call.nlhs, call.plhs, call.nrhs, call.prhs, name);
    }
    kxFree(name);
}

}  // namespace zelgate
