// Target file commands: directories and files on the target, by path and by
// handle, and the target's file buffer information.
#include <algorithm>
#include <cstring>

#include "module/commands/files_values.h"
#include "module/dispatch/call.h"
#include "module/dispatch/convert.h"
#include "module/dispatch/errors.h"
#include "module/dispatch/messages.h"
#include "module/kex/kex.h"
#include "module/binding/bound_api.h"
#include "api/zelapi_buffers.h"

namespace zelgate {

char *fileTextArg(const kxArray *value) { return textArg(value, TextKind::kName); }

kxArray *boundedTextOut(const char *buffer, std::size_t limit) {
    const void *end = std::memchr(buffer, '\0', limit);
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(static_cast<const char *>(end) - buffer) : limit;
    const kxSize dims[2] = {1, length};
    kxArray *row = kxCreateCharArray(2, dims);
    if (length > 0) std::memcpy(kxGetData(row), buffer, length);
    return row;
}

namespace {

constexpr kxSize kFileBufferInfoLength = zelbuf::kBulk;
constexpr kxSize kWorkingDirectorySize = zelbuf::kWorkingDirectory;

// A file handle or a byte count, by the system's number rule.
int integerArg(const kxArray *value) { return toInt32(scalarArg(value)); }

// A zero-filled host block of `size` bytes for the library to write into. An
// empty listing still gets a block, so the library always gets an address.
char *zeroedBlock(kxSize size) {
    void *block = kxCalloc(std::max<kxSize>(size, 1), 1);
    if (block == nullptr) raiseLocal(kErrMemory);
    return static_cast<char *>(block);
}

using PathEntry = void (*)(int port, const char *path);

// One operation on a path or file name. The text is released before the
// check, so a failure leaves nothing of the command's behind.
void pathCommand(const Call &call, PathEntry entry) {
    char *path = fileTextArg(call.prhs[0]);
    entry(call.port, path);
    kxFree(path);
    raiseIfError();
}

}  // namespace

// command, library entry
#define ZEL_PATH_COMMANDS(X) \
    X(fscd, ZelFSCD)         \
    X(fsmkdir, ZelFSMKDIR)   \
    X(fsrmdir, ZelFSRMDIR)   \
    X(fsremovefile, ZelFSRemoveFile)

#define ZEL_PATH_COMMAND(name, entry) \
    void cmd_##name(const Call &call) { pathCommand(call, api::entry); }
ZEL_PATH_COMMANDS(ZEL_PATH_COMMAND)
#undef ZEL_PATH_COMMAND
#undef ZEL_PATH_COMMANDS

void cmd_fsgetpwd(const Call &call) {
    if (call.nlhs > 0) {
        char *directory = zeroedBlock(kWorkingDirectorySize);
        api::ZelFSGetPWD(call.port, directory);
        raiseIfError();
        // The last byte stands for the terminator, whatever the library wrote.
        call.plhs[0] = boundedTextOut(directory, kWorkingDirectorySize - 1);
        kxFree(directory);
    }
    raiseIfError();
}

// The listing comes back as the library wrote it, one row of text, bounded by
// the buffer of the size the library asked for.
void cmd_fsdir(const Call &call) {
    if (call.nlhs > 0) {
        char *path = fileTextArg(call.prhs[0]);
        const int size = api::ZelFSDirSize(call.port, path);
        raiseIfError();
        if (size < 0) kexErrMsgTxt(msg::kNegativeListingSize);
        const auto bytes = static_cast<kxSize>(size);
        char *listing = zeroedBlock(bytes);
        api::ZelFSDir(call.port, path, listing, size);
        raiseIfError();
        call.plhs[0] = boundedTextOut(listing, bytes);
        kxFree(listing);
        kxFree(path);
    }
    raiseIfError();
}

// Without an output no file is opened: a handle nobody receives could never
// be closed.
void cmd_fsopenfile(const Call &call) {
    if (call.nlhs > 0) {
        char *name = fileTextArg(call.prhs[0]);
        char *mode = fileTextArg(call.prhs[1]);
        const int handle = api::ZelFSOpenFile(call.port, name, mode);
        kxFree(mode);
        kxFree(name);
        raiseIfError();
        call.plhs[0] = scalarOut(handle);
    }
    raiseIfError();
}

void cmd_fsclosefile(const Call &call) {
    api::ZelFSCloseFile(call.port, integerArg(call.prhs[0]));
    raiseIfError();
}

void cmd_fsgetfilesize(const Call &call) {
    if (call.nlhs > 0) {
        const int handle = integerArg(call.prhs[0]);
        call.plhs[0] = scalarOut(api::ZelFSGetFileSize(call.port, handle));
    }
    raiseIfError();
}

// The whole file from offset 0; arguments 2 and 3 are accepted and not read.
void cmd_fsreadfile(const Call &call) {
    if (call.nlhs > 0) {
        const int handle = integerArg(call.prhs[0]);
        const int size = api::ZelFSGetFileSize(call.port, handle);
        // A failed size query is reported as the library gives it, and a
        // negative size never becomes an array.
        raiseIfError();
        if (size < 0) kexErrMsgTxt(msg::kNegativeFileSize);
        kxArray *contents = kxCreateNumericMatrix(1, static_cast<kxSize>(size), kxUINT8_CLASS, kxREAL);
        api::ZelFSReadFile(call.port, handle, 0, size, static_cast<unsigned char *>(kxGetData(contents)));
        raiseIfError();
        call.plhs[0] = contents;
    }
    raiseIfError();
}

void cmd_fswritefile(const Call &call) {
    const kxArray *data = call.prhs[2];
    if (kxGetClassID(data) != kxUINT8_CLASS) raiseLocal(kErrUnknown);
    const int handle = integerArg(call.prhs[0]);
    const int count = integerArg(call.prhs[1]);
    // The library reads count bytes from the data and cannot know its length.
    if (count < 0 || static_cast<kxSize>(count) > kxGetNumberOfElements(data))
        kexErrMsgTxt(msg::kWriteCountOutsideData);
    api::ZelFSWriteFile(call.port, handle, count, static_cast<const unsigned char *>(kxGetData(data)));
    raiseIfError();
}

// The target's file buffer information, as zelbuf::kBulk host characters. The entry is
// bound only when the library has it.
void cmd_fsbufferinfo(const Call &call) {
    if (call.nlhs > 0) {
        if (api::ZelFSBufferInfo == nullptr) kexErrMsgTxt(msg::kNoFileBufferEntry);
        const kxSize dims[2] = {1, kFileBufferInfoLength};
        call.plhs[0] = kxCreateCharArray(2, dims);
        api::ZelFSBufferInfo(call.port, static_cast<char *>(kxGetData(call.plhs[0])));
    }
    raiseIfError();
}

}  // namespace zelgate
