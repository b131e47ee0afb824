// Target file system: files and directories, file transfer, file scope settings.
#include "commands/pending.h"
#include "gateway/errors.h"
#include "gateway/messages.h"
#include "host/kex.h"
#include "link/bound_api.h"

namespace {
constexpr kxSize kFileBufferInfoLength = 8192;
}

ZEL_PENDING(fscd)
ZEL_PENDING(fsmkdir)
ZEL_PENDING(fsrmdir)
ZEL_PENDING(fsremovefile)
ZEL_PENDING(fsgetpwd)
ZEL_PENDING(fsdir)
ZEL_PENDING(fsopenfile)
ZEL_PENDING(fsclosefile)
ZEL_PENDING(fsgetfilesize)
ZEL_PENDING(fsreadfile)
ZEL_PENDING(fswritefile)
ZEL_PENDING(ftpget)
ZEL_PENDING(ftpput)
ZEL_PENDING(fsscgetfilename)
ZEL_PENDING(fsscsetfilename)
ZEL_PENDING(fsscgetwritemode)
ZEL_PENDING(fsscsetwritemode)
ZEL_PENDING(fsscgetwritesize)
ZEL_PENDING(fsscsetwritesize)

namespace zelgate {

// The target's file buffer information, as 8192 host characters. The entry is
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
