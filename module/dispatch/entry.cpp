// The module's entry: every call of zelgate comes through kexFunction.
#include <cstring>

#include "module/dispatch/command_table.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/export.h"
#include "module/dispatch/fallback.h"
#include "module/dispatch/host_calls.h"
#include "module/dispatch/messages.h"
#include "module/dispatch/state.h"
#include "module/kex/kex.h"
#include "module/binding/binding.h"
#include "module/binding/bound_api.h"
#include "module/binding/slots.h"
#include "api/zelapi.h"

namespace zelgate {
namespace {

void findRootPath() {
    kxArray *root = callHostForValue("zelroot", 0, nullptr);
    char *text = kxArrayToString(root);
    if (text == nullptr) raiseLocal(kErrMemory);
    kxDestroyArray(root);
    const std::size_t length = std::strlen(text);
    char *grown = static_cast<char *>(kxRealloc(text, length + kRootPathSpare));
    if (grown == nullptr) {
        kxFree(text);
        rootPath = nullptr;
        raiseLocal(kErrMemory);
    }
    std::memcpy(grown + length, kPrivateDirectory, sizeof kPrivateDirectory);
    rootPath = grown;
    kexMakeMemoryPersistent(rootPath);
    // The root path outlives the call: the exit gives it back also when the
    // binding never succeeds.
    kexAtExit(gatewayExit);
}

void bind() {
    if (bindTargetApi() != 0) kexErrMsgTxt(msg::kErrorLoadingLibrary);
    kexAtExit(gatewayExit);
    ++bindCount;
}

// The connection of a command: the given handle, else the default one, else
// the one the host names; opened unless the command leaves it closed.
int resolveConnection(double portValue, CommandFlags f) {
    if (portValue == 0.0) {
        if (defaultPort == 0.0) {
            kxArray *port = callHostForValue("zelDefaultPort", 0, nullptr);
            defaultPort = scalarArg(port);
            kxDestroyArray(port);
        }
        portValue = defaultPort;
    }
    currentSlot = &validatePortHandle(handleWord(portValue, 0), handleWord(portValue, 1));
    PortSlot &slot = *currentSlot;
    if (slot.port == -1) kexErrMsgTxt(msg::kBadPort);
    if (!slot.connected && !flags::noOpen(f)) {
        api::ZelOpenConnection(slot.port);
        raiseIfError();
        slot.connected = 1;
    }
    return slot.port;
}

RecentCommand recentCommand;

}  // namespace
}  // namespace zelgate

using namespace zelgate;

extern "C" ZEL_EXPORT void kexFunction(int nlhs, kxArray *plhs[], int nrhs, const kxArray *prhs[]) {
    errorState = kErrNone;
    if (rootPath == nullptr) findRootPath();
    if (bindCount == 0) bind();
    api::ZelSetLastError(0);
    if (nrhs == 0) kexErrMsgTxt(msg::kAtLeastOneArgument);

    // The host decides whether the first input is a handle.
    kxArray *split[2];
    callHost("getportfunc", 2, split, nrhs, prhs);
    if (toInt32(scalarArg(split[1])) == 1) {
        --nrhs;
        ++prhs;
    }
    const double portValue = scalarArg(split[0]);
    kxDestroyArray(split[0]);
    kxDestroyArray(split[1]);

    if (nrhs == 0) kexErrMsgTxt(msg::kNoCommandName);
    if (kxGetClassID(prhs[0]) != kxCHAR_CLASS) kexErrMsgTxt(msg::kCommandNameNotText);
    // A command's name is looked up where it lies; a script's is copied.
    const CommandEntry *entry =
        recentCommand.find(static_cast<const char *>(kxGetData(prhs[0])), kxGetNumberOfElements(prhs[0]));
    Call call{nlhs, plhs, nrhs - 1, prhs + 1, -1};
    if (entry == nullptr) {
        // The host's conversion gives NULL both for a value that is not char
        // and for a lack of memory; the class told the two apart above.
        char *name = kxArrayToString(prhs[0]);
        if (name == nullptr) raiseLocal(kErrMemory);
        runFallback(name, call);
        return;
    }
    currentCommand = entry->name;

    checkCounts(entry->flags, nlhs, call.nrhs);
    if (!flags::noPort(entry->flags)) call.port = resolveConnection(portValue, entry->flags);
    handlerOf(*entry)(call);
}
