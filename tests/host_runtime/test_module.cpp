// A module for the runtime's tests. The first input names what it does:
//   "echo", a, b, ...     -> a, b, ... (the inputs themselves, handed back)
//   "fail", text          allocates, puts a value in output 1, raises text
//   "lock" / "unlock"     changes the lock count; "locked" -> 1 or 0
//   "atexit"              registers the exit handler (it prints and frees
//                         the persistent block); "atexit", "raise": one that
//                         raises after it allocated
//   "persist"             allocates a persistent block kept by the module
//   "calls"               -> how many calls this load of the module has seen
//   "call", name, args... -> what the host function `name` gives
//   "name"                -> kexFunctionName()
#include <cstring>
#include <string>

#include "module/dispatch/export.h"
#include "module/kex/kex.h"

namespace {

int calls = 0;
char *kept = nullptr;

void onExit() {
    kxCreateDoubleScalar(1);  // left to the exit handler's frame
    kexPrintf("exit handler of %s ran, %d calls\n", kexFunctionName(), calls);
    kxFree(kept);
    kept = nullptr;
}

void onExitRaise() {
    kxCalloc(4, 4);
    kexErrMsgTxt("exit handler failed");
}

std::string command(const kxArray *value) {
    char *text = kxArrayToString(value);
    if (text == nullptr) kexErrMsgTxt("the first input must be a command");
    std::string result = text;
    kxFree(text);
    return result;
}

}  // namespace

extern "C" ZEL_EXPORT void kexFunction(int nlhs, kxArray *plhs[], int nrhs,
                                                                   const kxArray *prhs[]) {
    ++calls;
    if (nrhs < 1) kexErrMsgTxt("no command");
    const std::string what = command(prhs[0]);
    if (what == "echo") {
        for (int i = 1; i < nrhs && i - 1 < (nlhs > 0 ? nlhs : 1); ++i) plhs[i - 1] = const_cast<kxArray *>(prhs[i]);
    } else if (what == "fail") {
        kxCreateCellMatrix(2, 2);
        plhs[0] = kxCreateDoubleScalar(1);
        // The text lives in a block that the unwinding frees.
        char *message = kxArrayToString(prhs[1]);
        kexErrMsgTxt(message);
    } else if (what == "lock") {
        kexLock();
    } else if (what == "unlock") {
        kexUnlock();
    } else if (what == "locked") {
        plhs[0] = kxCreateDoubleScalar(kexIsLocked() ? 1 : 0);
    } else if (what == "atexit") {
        kexAtExit(nrhs > 1 ? onExitRaise : onExit);
    } else if (what == "persist") {
        kept = static_cast<char *>(kxCalloc(16, 1));
        kexMakeMemoryPersistent(kept);
    } else if (what == "calls") {
        plhs[0] = kxCreateDoubleScalar(calls);
    } else if (what == "call") {
        const std::string name = command(prhs[1]);
        kexCallTAVRIN(nlhs, plhs, nrhs - 2, prhs + 2, name.c_str());
    } else if (what == "name") {
        plhs[0] = kxCreateString(kexFunctionName());
    } else {
        kexErrMsgTxt("unknown command");
    }
}
