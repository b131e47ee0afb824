// File transfer between the host computer and the target. The target file is
// a handle opened with fsopenfile; the transfer closes it, failed or not.
#include "module/commands/files_values.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"

namespace zelgate {
namespace {

using Transfer = void (*)(int port, int handle, const char *hostFile);

// The whole target file, as large as the target says it is.
void fetchFile(int port, int handle, const char *hostFile) {
    const int size = api::ZelFSGetFileSize(port, handle);
    api::ZelFTPGet(port, handle, size, hostFile);
}

void sendFile(int port, int handle, const char *hostFile) { api::ZelFTPPut(port, handle, hostFile); }

// No check between the library calls: the handle is closed whatever the
// transfer did, and the one check at the end reports the last error left then.
// Only argument errors, raised before any call, leave the handle open.
void transferCommand(const Call &call, Transfer transfer) {
    char *hostFile = fileTextArg(call.prhs[1]);
    const int handle = toInt32(scalarArg(call.prhs[0]));
    transfer(call.port, handle, hostFile);
    api::ZelFSCloseFile(call.port, handle);
    kxFree(hostFile);
    raiseIfError();
}

}  // namespace

// command, transfer
#define ZEL_TRANSFER_COMMANDS(X) \
    X(ftpget, fetchFile)         \
    X(ftpput, sendFile)

#define ZEL_TRANSFER_COMMAND(name, transfer) \
    void cmd_##name(const Call &call) { transferCommand(call, transfer); }
ZEL_TRANSFER_COMMANDS(ZEL_TRANSFER_COMMAND)
#undef ZEL_TRANSFER_COMMAND
#undef ZEL_TRANSFER_COMMANDS

}  // namespace zelgate
